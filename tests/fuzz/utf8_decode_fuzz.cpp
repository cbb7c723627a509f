// Decoding name bytes into code points: every byte sequence decodes, the
// result holds only Unicode scalar values or escaped bytes, valid UTF-8 decodes
// exactly as a strict decoder reads it, and re-encoding gives back the bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text.h"
#include "reverse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brelvanto;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::u32string text = decode_utf8_escaping(bytes);

  bool escaped_any = false;
  for (char32_t c : text) {
    bool escaped = c >= 0xDC80 && c <= 0xDCFF;
    escaped_any |= escaped;
    if (!escaped && (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) std::abort();
  }
  if (fuzzing::encode_escaping(text) != bytes) std::abort();
  std::optional<std::u32string> strict = fuzzing::decode_strict(bytes);
  if (strict.has_value() == escaped_any) std::abort();
  if (strict && *strict != text) std::abort();
  return 0;
}
