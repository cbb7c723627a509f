// The quoted form in which messages show a path: every character either
// shown as itself or escaped, so nothing in a name can disguise what it is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brelvanto {

// Decodes UTF-8 text into code points; each byte that is not part of a valid
// UTF-8 sequence becomes U+DC80 plus its value minus 0x80 (the "surrogate
// escape"), so every byte stays distinguishable and the decoding is reversible.
std::u32string decode_utf8_escaping(std::string_view bytes);

// The quoted form of `text`, as UTF-8: between apostrophes, or between double
// quotes when the text holds an apostrophe and no double quote. Backslashes,
// the delimiter, control characters, and characters above U+007F that are not
// printable (categories Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs) are escaped.
std::string quote_text(std::u32string_view text);

// The quoted form of a path as the platform holds it.
std::string quote_path(const std::filesystem::path& path);

}  // namespace brelvanto
