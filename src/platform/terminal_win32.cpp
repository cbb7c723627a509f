// On Windows the console takes UTF-16 through WriteConsoleW, whatever its code
// page is.
#include "platform/terminal.h"

#include <cstdlib>
#include <string>

#include <windows.h>

#include "platform/files_win32.h"
#include "platform/text.h"

namespace brelvanto {

bool error_is_terminal() { return is_console(::GetStdHandle(STD_ERROR_HANDLE)); }

bool input_is_terminal() { return is_console(::GetStdHandle(STD_INPUT_HANDLE)); }

bool output_is_terminal() { return is_console(::GetStdHandle(STD_OUTPUT_HANDLE)); }

int terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // Fails when standard error is not a console screen buffer, such as a pipe or a file; the width
  // is then 0.
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  // Both edges are inclusive, hence the 1: Left 0 and Right 119 make 120 columns. The window is
  // measured because the buffer can be wider.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool write_to_terminal(std::string_view text) {
  return write_console(::GetStdHandle(STD_ERROR_HANDLE), widened(text, CP_UTF8));
}

}  // namespace brelvanto
