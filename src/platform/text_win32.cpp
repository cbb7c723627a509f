// On Windows a path is UTF-16. The typed text arrives as UTF-8 and is widened
// once; a path is shown as UTF-8, where a lone surrogate (possible in a name,
// never in valid text) is written as U+FFFD in the plain list and escaped in
// the quoted form.
#include "platform/text.h"

#include <windows.h>

#include "platform/files_win32.h"

namespace brelvanto {

NativePath path_from_text(const std::string& typed) { return widened(typed, CP_UTF8); }

std::string path_to_text(const NativePath& path) {
  std::string text;
  for (char32_t c : path_code_points(path)) {
    append_utf8(c >= 0xD800 && c <= 0xDFFF ? U'\uFFFD' : c, &text);
  }
  return text;
}

std::u32string path_code_points(const NativePath& native) {
  return decode_utf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
}

}  // namespace brelvanto
