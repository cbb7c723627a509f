// The quoted path form, fed arbitrary name bytes: its output is valid UTF-8
// made only of printable characters, and it is one-to-one, since unquoting
// and re-encoding it gives back the very bytes of the name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <utf8proc.h>

#include "platform/quoted_path.h"
#include "reverse.h"

namespace {

bool printable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c != 0x7F;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
      return false;
    default:
      return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brelvanto;
  std::string name(reinterpret_cast<const char*>(data), size);
  std::string shown = quote_path(name);

  std::optional<std::u32string> text = fuzzing::decode_strict(shown);
  if (!text) std::abort();  // not valid UTF-8
  for (char32_t c : *text) {
    if (!printable(c)) std::abort();
  }
  std::optional<std::u32string> code_points = fuzzing::unquote(*text);
  if (!code_points || fuzzing::encode_escaping(*code_points) != name) std::abort();
  return 0;
}
