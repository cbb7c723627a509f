// Text and paths: how the typed folder becomes a path, and how a path
// becomes text to show. Paths are bytes on Linux and UTF-16 on Windows; these
// conversions never drop or merge a character of a name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include "common/types.h"

namespace brelvanto {

// Decodes UTF-8 text into code points; each byte that is not part of a valid
// UTF-8 sequence becomes U+DC80 plus its value minus 0x80 (the "surrogate
// escape"), so every byte stays distinguishable and the decoding is reversible.
std::u32string decode_utf8_escaping(std::string_view bytes);

// Decodes UTF-16 into code points; a surrogate that is not part of a pair is
// kept as the code point it is.
std::u32string decode_utf16(std::u16string_view units);

// Appends the UTF-8 form of `c` (surrogates included, as three bytes).
void append_utf8(char32_t c, std::string* out);

// Appends the lowest `digits` hexadecimal digits of `value`, in lower case,
// or in upper case where `upper`.
void append_hex(std::uint32_t value, int digits, std::string* out, bool upper = false);

// The folder text as typed (UTF-8 bytes from the console) as a path.
NativePath path_from_text(const std::string& typed);

// The path as UTF-8 text for the console: on Linux its bytes unchanged.
std::string path_to_text(const NativePath& path);

// The characters of a path, decoded as the platform stores names.
std::u32string path_code_points(const NativePath& path);

}  // namespace brelvanto
