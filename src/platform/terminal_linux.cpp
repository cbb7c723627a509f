// On Linux the terminal takes UTF-8 bytes as they are.
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/files_linux.h"

namespace brelvanto {

bool error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

bool input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

int terminal_columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// EIO once the terminal is gone.
bool write_to_terminal(std::string_view text) { return write_all(STDERR_FILENO, text).has_value(); }

}  // namespace brelvanto
