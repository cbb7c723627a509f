// The quoted path form. Printability of non-ASCII characters comes from the
// Unicode general category as utf8proc's character database gives it.
#include "platform/quoted_path.h"

#include <algorithm>
#include <cstdint>

#include <utf8proc.h>

#include "platform/text.h"

namespace brelvanto {
namespace {

void append_hex_escape(char prefix, int digits, char32_t c, std::string* out) {
  *out += '\\';
  *out += prefix;
  append_hex(c, digits, out);
}

// The ASCII space is in category Zs too and would be refused here, so the caller must let ASCII
// through before asking.
bool is_printable_beyond_ascii(char32_t c) {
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

std::string quote_text(std::u32string_view text) {
  bool has_apostrophe = text.find(U'\'') != std::u32string_view::npos;
  bool has_double_quote = text.find(U'"') != std::u32string_view::npos;
  // So it's goes between double quotes with nothing escaped, while a text holding both kinds of
  // quote goes between apostrophes, its own apostrophes escaped.
  char32_t delimiter = has_apostrophe && !has_double_quote ? U'"' : U'\'';

  std::string out;
  out.reserve(text.size() + 2);
  out += static_cast<char>(delimiter);
  for (char32_t c : text) {
    // Tested before printability, because both characters are printable and would otherwise go out
    // bare.
    if (c == U'\\' || c == delimiter) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c >= 0x20 && c != 0x7F && (c < 0x80 || is_printable_beyond_ascii(c))) {
      append_utf8(c, &out);
    } else if (c <= 0xFF) {
      // Only unprintable characters get this far, and the smallest width that fits is taken:
      // U+007F gets two digits, U+200B four, U+E0001 eight.
      append_hex_escape('x', 2, c, &out);
    } else if (c <= 0xFFFF) {
      append_hex_escape('u', 4, c, &out);
    } else {
      append_hex_escape('U', 8, c, &out);
    }
  }
  out += static_cast<char>(delimiter);
  return out;
}

// The shortcut must give what quote_text would: a double quote may pass, since without an
// apostrophe the delimiter is the apostrophe anyway. An empty path gives two apostrophes.
std::string quote_path(const NativePath& path) {
  // Most paths are plain ASCII with nothing to escape and no quote to choose.
  bool plain = std::all_of(path.begin(), path.end(),
                           [](auto c) { return c >= 0x20 && c < 0x7F && c != '\'' && c != '\\'; });
  if (!plain) return quote_text(path_code_points(path));
  std::string shown(1, '\'');
  // The cast loses nothing, as every unit was found to be below 0x7F.
  for (auto c : path) shown += static_cast<char>(c);
  return shown += '\'';
}

}  // namespace brelvanto
