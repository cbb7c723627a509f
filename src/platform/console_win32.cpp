// The Windows console, whose code pages the program never changes. Text for a
// console window is written as UTF-16 through WriteConsoleW, which shows
// Chinese whatever the window's code page is, and leaves that code page as it
// was for the programs run after this one, however this one ends. Output to a
// pipe or a file is UTF-8 bytes, and no "\n" is widened to "\r\n", so pipes
// see what Linux shows.
//
// Typed answers are read as UTF-16 from the console itself and handed on as
// UTF-8, so a Chinese folder name arrives intact. Redirected input is taken
// line by line: a line of valid UTF-8 as it is, any other line as text in the
// console's input code page (GBK on a Chinese system, which is what `echo ... |`
// in cmd sends), or, with no console, in the system's ANSI code page.
#include "platform/console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include <windows.h>

#include "platform/files_win32.h"
#include "platform/text.h"

namespace brelvanto {
namespace {

bool is_utf8(std::string_view bytes) {
  return bytes.empty() || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                                static_cast<int>(bytes.size()), nullptr, 0) != 0;
}

// How many of `bytes` end where a UTF-8 sequence ends; the rest may be
// completed by what is written next.
std::size_t whole_sequences(std::string_view bytes) {
  std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    unsigned char c = static_cast<unsigned char>(bytes[size - back]);
    if ((c & 0xC0) == 0x80) continue;  // inside a sequence
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

// Standard output when it is a console window: the program's UTF-8, written
// as UTF-16 whenever it is flushed.
class ConsoleOutput : public std::streambuf {
 public:
  explicit ConsoleOutput(HANDLE console) : console_(console) { setp(buffer_, buffer_ + kSize); }

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  int sync() override {
    std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    std::size_t whole = whole_sequences(pending);
    bool written = write_console(console_, widened(pending.substr(0, whole), CP_UTF8));
    std::size_t rest = pending.size() - whole;
    std::char_traits<char>::move(buffer_, buffer_ + whole, rest);
    setp(buffer_, buffer_ + kSize);
    pbump(static_cast<int>(rest));
    return written ? 0 : -1;
  }

 private:
  static constexpr std::size_t kSize = 4096;
  HANDLE console_;
  char buffer_[kSize];
};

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

// Redirected input, a line at a time, as UTF-8.
class RedirectedInput : public std::streambuf {
 public:
  explicit RedirectedInput(std::streambuf* bytes) : bytes_(bytes) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    line_.clear();
    for (int_type c; !traits_type::eq_int_type(c = bytes_->sbumpc(), traits_type::eof());) {
      line_.push_back(traits_type::to_char_type(c));
      if (c == '\n') break;
    }
    if (line_.empty()) return traits_type::eof();
    // The input code page is 0 when there is no console, which is CP_ACP,
    // the system's ANSI code page.
    if (!is_utf8(line_)) {
      // A code page that cannot decode the line leaves it as it came.
      std::string decoded = narrowed(widened(line_, ::GetConsoleCP()));
      if (!decoded.empty()) line_ = std::move(decoded);
    }
    setg(line_.data(), line_.data(), line_.data() + line_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::streambuf* bytes_;
  std::string line_;
};

}  // namespace

void prepare_console() {
  std::ios::sync_with_stdio(false);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stdin), _O_BINARY);
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (is_console(output)) {
    // Never freed: the standard streams flush through it as the program ends.
    std::cout.rdbuf(new ConsoleOutput(output));
  }
}

std::istream& console_input() {
  if (is_console(::GetStdHandle(STD_INPUT_HANDLE))) {
    static ConsoleInput typed;
    static std::istream stream(&typed);
    return stream;
  }
  static RedirectedInput redirected(std::cin.rdbuf());
  static std::istream stream(&redirected);
  return stream;
}

}  // namespace brelvanto
