// On Windows the console takes UTF-16 through WriteConsoleW, whatever its code
// page is.
#include "common/terminal.h"

#include <cstdlib>
#include <string>

#include <windows.h>

#include "common/text.h"

namespace brelvanto {

// GetConsoleMode succeeds only on a console handle, so standard error sent to a file or pipe gives
// false; the mode it reads is not used.
bool error_is_terminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  // Both edges are inclusive, hence the 1: Left 0 and Right 79 make 80 columns.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool write_to_terminal(std::string_view text) {
  std::wstring wide;
  for (char32_t c : decode_utf8_escaping(text)) {
    if (c >= 0x10000) {
      // Beyond 16 bits a character takes a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
      // gives 0xD83D, then 0xDE00.
      wide.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<wchar_t>(c));
    }
  }
  const wchar_t* at = wide.data();
  DWORD left = static_cast<DWORD>(wide.size());
  while (left > 0) {
    DWORD written = 0;
    if (!::WriteConsoleW(::GetStdHandle(STD_ERROR_HANDLE), at, left, &written, nullptr) ||
        written == 0) {
      return false;
    }
    // A call may take only part of the text, so the next starts where it stopped; zero units count
    // as failure, or the loop might never end.
    at += written;
    left -= written;
  }
  return true;
}

std::string home_folder() {
  const wchar_t* home = ::_wgetenv(L"USERPROFILE");
  if (home == nullptr) return "";
  std::string text;
  std::wstring_view units(home);
  for (char32_t c : decode_utf16(std::u16string_view(
           reinterpret_cast<const char16_t*>(units.data()), units.size()))) {
    append_utf8(c, &text);
  }
  return text;
}

}  // namespace brelvanto
