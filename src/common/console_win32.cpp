// The Windows console: output is UTF-8 bytes with the console's code page set
// to match, and no "\n" is widened to "\r\n", so pipes see what Linux shows.
// Typed answers are read as UTF-16 from the console itself and handed on as
// UTF-8, so a Chinese directory name arrives intact; redirected input is read
// as the bytes it holds.
#include "common/console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <utility>

#include <windows.h>

#include "common/text.h"

namespace brelvanto {
namespace {

class ConsoleInput : public std::streambuf {
 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    wchar_t units[512];
    DWORD got = 0;
    if (!::ReadConsoleW(::GetStdHandle(STD_INPUT_HANDLE), units, 512, &got, nullptr) || got == 0) {
      return traits_type::eof();
    }
    // Ctrl+Z at the start of a line is the console's end of input.
    if (got >= 1 && units[0] == 0x1A) return traits_type::eof();
    std::u16string wide(reinterpret_cast<const char16_t*>(units), got);
    if (pending_high_) wide.insert(wide.begin(), std::exchange(pending_high_, 0));
    if (char16_t last = wide.back(); last >= 0xD800 && last <= 0xDBFF) {
      pending_high_ = last;  // the rest of the pair comes with the next read
      wide.pop_back();
    }
    bytes_.clear();
    for (char32_t c : decode_utf16(wide)) append_utf8(c, &bytes_);
    setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    return bytes_.empty() ? underflow() : traits_type::to_int_type(*gptr());
  }

 private:
  std::string bytes_;
  char16_t pending_high_ = 0;
};

}  // namespace

void prepare_console() {
  std::ios::sync_with_stdio(false);
  ::SetConsoleOutputCP(CP_UTF8);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stdin), _O_BINARY);
}

std::istream& console_input() {
  DWORD mode;
  if (!::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) return std::cin;
  static ConsoleInput buffer;
  static std::istream stream(&buffer);
  return stream;
}

}  // namespace brelvanto
