// The quoted form in which messages show a path: every character either
// shown as itself or escaped, so nothing in a name can disguise what it is.
#pragma once

#include <string>
#include <string_view>
#include "common/types.h"

namespace brelvanto {

// The quoted form of `text`, as UTF-8: between apostrophes, or between double
// quotes when the text holds an apostrophe and no double quote. Backslashes,
// the delimiter, control characters, and characters above U+007F that are not
// printable (categories Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs) are escaped.
std::string quote_text(std::u32string_view text);

// The quoted form of a path as the platform holds it.
std::string quote_path(const NativePath& path);

}  // namespace brelvanto
