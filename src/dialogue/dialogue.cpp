// The dialogue: questions whose only "yes" is an exact lower-case "y", then the
// pass loop, timed from just before the first pass on a monotonic clock, so
// that setting the wall clock back never shows a shorter running time.
#include "dialogue/dialogue.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string_view>
#include <thread>
#include <vector>

#include "common/asking.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "search/reading.h"
#include "dialogue/pass.h"

namespace brelvanto {

// The notice goes to standard error, so standard output carries only the program's own lines.
// Whether it could be written is not checked, and the run goes on either way.
void say_arguments_ignored() {
  constexpr std::string_view kNotice =
      "brelvanto: 本程序不接受命令行参数, 已忽略所给的参数; 程序照常运行, 请按提示回答问题\n";
  // A console on Windows shows UTF-8 only through the terminal's own writing.
  if (error_is_terminal()) {
    write_to_terminal(kNotice);
  } else {
    std::fwrite(kNotice.data(), 1, kNotice.size(), stderr);
  }
}

RunOptions ask_run_options(std::istream& in, std::ostream& out, PassObserver& observer) {
  out << "------------------------Brelvanto-------------------------------" << '\n';
  RunOptions options;
  std::string loopinfo = ask("是否循环检测重复文件? y/n:", in, out, observer);
  // The value works as a countdown in run_passes: 1 reaches 0 after a single pass, while -1 moves
  // on to -2, -3 and so away from the 0 that ends the loop.
  options.loopinfoable = loopinfo == "y" ? -1 : 1;
  std::string onlyprintAble =
      ask("只检测重复文件请输入y,检测并且自动删除重复文件请输入n y/n:", in, out, observer);
  options.onlyprint = onlyprintAble == "y";
  if (!options.onlyprint) {
    std::string filedeleteAble =
        ask("重复文件放入回收站请输入y ,直接删除重复文件请输入n y/n:", in, out, observer);
    // The sense is inverted here: "y" picks the trash, and any other reply, an empty one included,
    // deletes for good. In list-only mode the question is skipped and the default of true stays.
    options.filedelete = filedeleteAble != "y";
  }
  return options;
}

std::string ask_folder(std::istream& in, std::ostream& out, PassObserver& observer) {
  return ask("请输入要检测重复文件的目录:", in, out, observer);
}

// `options` is taken by value, so the countdown leaves the caller's settings as they were.
PassEnd run_passes(RunOptions options, const std::string& filepath, std::istream& in,
                   std::ostream& out, PassObserver& observer) {
  // Set once, outside the loop, so from the second pass on the time shown also includes earlier
  // passes and the pauses between them.
  const auto time_start = std::chrono::steady_clock::now();
  while (options.loopinfoable != 0) {
    // Counted down before the pass, so that the check after it already sees 0 when this was the
    // last one.
    --options.loopinfoable;
    out << "程序开始...请等待一会...我正在努力为主人干活中o(´^｀)o..." << '\n';
    observer.starting(filepath);
    std::vector<NativePath> dufilelist{path_from_text(filepath)};
    PassEnd end = check_for_duplicates(dufilelist, options, in, out, observer);
    // A halted pass returns here, before its running time is printed and before any pause.
    if (!end) return end;
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - time_start;
    out << "当前程序总共用时:" << format_elapsed(seconds.count()) << '\n' << std::flush;
    // Leaves before the countdown, so no pause follows the last pass.
    if (options.loopinfoable == 0) break;
    // The observer hears 3, 2, 1, with one second slept after each.
    for (int left = 3; left > 0; --left) {
      observer.pausing(left);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  return {};
}

int say_halted(const PassHalt& halt, PassObserver& observer) {
  // Comes before any message, so that what is shown for the pass is gone when the reason is
  // printed.
  observer.ending();
  // The system's reason, where it left one.
  std::string why = halt.error != 0 ? std::string(" (") + std::strerror(halt.error) + ")" : "";
  if (halt.cause == PassHalt::Cause::output_lost) {
    std::fprintf(stderr, "brelvanto: 标准输出无法写入%s, 已停止, 不再移除任何文件\n", why.c_str());
  } else if (halt.cause == PassHalt::Cause::reader_broke) {
    std::fprintf(stderr, "brelvanto: io_uring 出错%s,在删除任何文件之前停止\n", why.c_str());
  } else {
    std::fprintf(stderr,
                 "brelvanto: 可用的文件描述符不足%s, 至少要有 %zu 个空闲才能检测, "
                 "已停止, 未移除任何文件\n",
                 why.c_str(), kLeastDescriptors);
  }
  return EXIT_FAILURE;
}

void ask_to_close(std::istream& in, std::ostream& out, PassObserver& observer) {
  ask("程序结束,按回车退出", in, out, observer);
}

// For 7384.6 seconds: 123 whole minutes leave 4.6 seconds, and 123 minutes make 2 hours and 3
// minutes, giving "02:03:04". Hours are not wrapped at 24, so 360000 seconds gives "100:00:00".
std::string format_elapsed(double seconds) {
  double whole_minutes = std::floor(seconds / 60);
  double rest_seconds = seconds - whole_minutes * 60;
  double hours = std::floor(whole_minutes / 60);
  double minutes = whole_minutes - hours * 60;
  char text[64];
  std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64,
                static_cast<std::int64_t>(hours), static_cast<std::int64_t>(minutes),
                static_cast<std::int64_t>(rest_seconds));
  return text;
}

}  // namespace brelvanto
