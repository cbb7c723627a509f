// The quoted path form. Printability of non-ASCII characters comes from the
// Unicode general category as utf8proc's character database gives it.
#include "disposal/quoted_path.h"

#include <cstdint>

#include <utf8proc.h>

namespace brelvanto {
namespace {

// Used for the third and fourth bytes only; the second byte may have a narrower range.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence starting at `bytes[at]`, or 0. Overlong
// forms, surrogates and values above U+10FFFF are not valid.
std::size_t valid_sequence_length(std::string_view bytes, std::size_t at) {
  // Does no bounds check: `at` must lie inside `bytes`, and later bytes may be read only once
  // `left` is known to cover them.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  std::size_t left = bytes.size() - at;
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 A0 80 is U+0800, the first value that needs three bytes; a lower second byte would be
    // overlong.
    if (lead == 0xE0) low = 0xA0;
    // ED 9F BF is U+D7FF, the last value before the surrogates.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 90 80 80 is U+10000, the first value that needs four bytes.
    if (lead == 0xF0) low = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length test must come first, since it keeps `byte(1)` from reading past the end of a
  // truncated sequence.
  if (left < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_continuation(byte(i))) return 0;
  }
  return length;
}

// Expects a length that `valid_sequence_length` returned for the same position, and checks nothing
// itself.
char32_t decode_sequence(std::string_view bytes, std::size_t at, std::size_t length) {
  auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[at + i])); };
  if (length == 1) return byte(0);
  // The mask drops the length marker: 0x1F, 0x0F or 0x07 for two, three or four bytes. For E2 82
  // AC the value goes 0x02, 0x82, 0x20AC.
  char32_t value = byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(i) & 0x3F);
  return value;
}

void append_utf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_hex_escape(char prefix, int digits, char32_t c, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  *out += '\\';
  *out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) *out += kHex[(c >> shift) & 0xF];
}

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

std::u32string decode_utf8_escaping(std::string_view bytes) {
  std::u32string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    if (std::size_t length = valid_sequence_length(bytes, at)) {
      text += decode_sequence(bytes, at, length);
      at += length;
    } else {
      // ASCII bytes are valid by themselves, so only 0x80 to 0xFF arrive here and give U+DC80 to
      // U+DCFF. Encoded surrogates are refused as invalid, so no valid sequence decodes to these
      // values.
      text += static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(bytes[at]));
      // Moves on by one byte only, so a valid character after a broken lead survives: E2 41 gives
      // U+DCE2 and then "A".
      ++at;
    }
  }
  return text;
}

std::string quote_text(std::u32string_view text) {
  bool has_apostrophe = text.find(U'\'') != std::u32string_view::npos;
  bool has_double_quote = text.find(U'"') != std::u32string_view::npos;
  // With both kinds of quote in the text, the apostrophe delimits and is escaped inside.
  char32_t delimiter = has_apostrophe && !has_double_quote ? U'"' : U'\'';

  std::string out;
  out.reserve(text.size() + 2);
  out += static_cast<char>(delimiter);
  for (char32_t c : text) {
    if (c == U'\\' || c == delimiter) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      append_hex_escape('x', 2, c, &out);
    } else if (c < 0x80 || is_printable_beyond_ascii(c)) {
      append_utf8(c, &out);
    } else if (c <= 0xFF) {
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

std::string quote_path(const std::filesystem::path& path) {
  // Needs a platform whose native path string is made of `char`, since the decoder takes bytes.
  return quote_text(decode_utf8_escaping(path.native()));
}

}  // namespace brelvanto
