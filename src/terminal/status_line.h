// One line at the bottom of the terminal, on standard error, rewritten in
// place as a pass works and erased before any line of standard output, so
// that the terminal ends up showing standard output exactly as it would
// without it.
#pragma once

#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "terminal/terminal_text.h"

namespace brelvanto {

class StatusLine {
 public:
  // The terminal the line is drawn on: its width in columns as it is now (0
  // when unknown), and how text reaches it (false once it cannot).
  struct Terminal {
    std::function<int()> columns;
    std::function<bool(std::string_view)> write;
  };

  // `out` is standard output: it is flushed before the line is drawn, so the
  // line never sits between two parts of one line of output. The line is
  // drawn on standard error's terminal, or on `terminal`.
  explicit StatusLine(std::ostream& out);
  StatusLine(std::ostream& out, Terminal terminal) : out_(out), terminal_(std::move(terminal)) {}

  // Draws `text` in place of the line shown, as many of its pieces as the
  // terminal's width takes.
  void show(const ProgressText& text);
  // Erases the line shown, if any.
  void clear();
  // Writes `text` as a line of its own that stays.
  void say(std::string_view text);
  // Writes the question `text` with no line end, where the terminal then
  // shows what is typed in reply.
  void ask(std::string_view text);
  // What, written later, erases the line shown now, if any, and returns to
  // the line's start: no wider than that line, so that a terminal narrowed
  // since does not wrap it onto lines of its own.
  std::string erasing() const;
  // False once the terminal could not be written to; nothing more is tried.
  bool working() const { return working_; }

 private:
  void write(std::string_view text);
  // The columns a line may take now: one fewer than the terminal has.
  int room() const;

  std::ostream& out_;
  Terminal terminal_;
  int shown_columns_ = 0;  // the columns the line shown takes; 0: none shown
  bool working_ = true;
};

// Standard output's buffer, behind which the status line is erased before
// any byte goes through.
class ErasingBuffer : public std::streambuf {
 public:
  ErasingBuffer(std::streambuf* inner, StatusLine* line) : inner_(inner), line_(line) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize count) override;
  int sync() override { return inner_->pubsync(); }

 private:
  std::streambuf* inner_;
  StatusLine* line_;
};

}  // namespace brelvanto
