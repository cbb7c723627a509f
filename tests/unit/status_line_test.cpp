// The status line on a terminal of a given width: it never writes a line
// wider than the terminal is at that moment, and it is erased before any
// byte of standard output goes through.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "terminal/status_line.h"
#include "terminal/terminal_text.h"

namespace brelvanto {
namespace {

// What reached the terminal and standard output, in order.
struct Screen {
  int columns = 100;
  std::vector<std::string> log;  // "err:" or "out:" and the text

  StatusLine::Terminal terminal() {
    return {[this] { return columns; },
            [this](std::string_view text) {
              log.push_back("err:" + std::string(text));
              return true;
            }};
  }
};

// Standard output's own buffer, logging every byte as it comes.
class LoggedOutput : public std::streambuf {
 public:
  explicit LoggedOutput(Screen* screen) : screen_(screen) {}

 protected:
  int_type overflow(int_type c) override {
    screen_->log.push_back("out:" + std::string(1, traits_type::to_char_type(c)));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize count) override {
    screen_->log.push_back("out:" + std::string(s, static_cast<std::size_t>(count)));
    return count;
  }

 private:
  Screen* screen_;
};

TEST(StatusLine, never_writes_past_the_terminals_width_as_it_narrows_and_widens) {
  const ProgressText text = {"正在比较: ", "113,191 / 190,126 个文件", ", 888.4 MB / 1.5 GB"};
  for (int narrowed : {60, 20, 2, 1, 0}) {
    Screen screen;
    std::ostringstream out;
    StatusLine line(out, screen.terminal());
    std::vector<int> widths;  // the terminal's width at each write
    auto act = [&](auto&& step) {
      std::size_t before = screen.log.size();
      step();
      for (std::size_t i = before; i < screen.log.size(); ++i) widths.push_back(screen.columns);
    };
    act([&] { line.show(text); });
    screen.columns = narrowed;
    act([&] { line.show(text); });
    act([&] { line.show({"短"}); });
    act([&] { line.clear(); });
    act([&] { line.show(text); });
    screen.columns = 100;
    act([&] { line.show(text); });
    act([&] { line.clear(); });
    ASSERT_EQ(widths.size(), screen.log.size());
    for (std::size_t i = 0; i < screen.log.size(); ++i) {
      // Each stretch between carriage returns must fit the width less one
      // column (0 stands for an unknown width, taken as 80).
      int room = (screen.columns == 0 || widths[i] == 0 ? 80 : widths[i]) - 1;
      std::stringstream pieces(screen.log[i].substr(4));
      std::string piece;
      while (std::getline(pieces, piece, '\r')) {
        EXPECT_LE(display_width(piece), room) << "narrowed to " << narrowed << ", write " << i;
      }
    }
  }
}

TEST(ErasingBuffer, erases_the_line_before_any_output_and_only_then) {
  Screen screen;
  LoggedOutput plain(&screen);
  std::ostream out(&plain);
  StatusLine line(out, screen.terminal());
  ErasingBuffer erasing(&plain, &line);
  out.rdbuf(&erasing);

  out << "before\n";  // nothing shown yet: nothing to erase
  line.show({"正在统计"});
  out << "第 1 组" << '\n';
  out << "after\n";  // erased already
  line.say("以上共列出 1 个重复文件");
  EXPECT_EQ(screen.log, (std::vector<std::string>{
                            "out:before\n",
                            "err:\r正在统计",
                            "err:\r        \r",  // the 8 columns it took, and back
                            "out:第 1 组",
                            "out:\n",
                            "out:after\n",
                            "err:以上共列出 1 个重复文件\n",
                        }));
}

TEST(StatusLine, a_question_takes_the_place_of_the_line_and_waits_at_its_end) {
  Screen screen;
  std::ostringstream out;
  StatusLine line(out, screen.terminal());
  line.show({"3 秒后", ", 按 Ctrl+C"});
  line.ask("y/n:");
  line.show({"正在统计"});  // after the reply, which ended the line
  EXPECT_EQ(screen.log, (std::vector<std::string>{
                            "err:\r3 秒后, 按 Ctrl+C",
                            "err:\r                 \r",  // the 16 columns it took, and back
                            "err:y/n:",
                            "err:\r正在统计",
                        }));
}

}  // namespace
}  // namespace brelvanto
