// Strict UTF-8 and UTF-16 decoding, keeping what is not valid instead of
// replacing it.
#include "platform/text.h"

namespace brelvanto {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence starting at `bytes[at]`, or 0. Overlong
// forms, surrogates and values above U+10FFFF are not valid.
std::size_t valid_sequence_length(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  std::size_t left = bytes.size() - at;
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // C0 and C1 could only begin overlong forms of values below 0x80, so two-byte leads start at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 with a second byte below A0 would encode a value under U+0800; ED with one above 9F would
    // reach the surrogates at U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length is tested first, so a sequence cut off by the end of the text is refused before its
  // second byte is read.
  if (left < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_continuation(byte(i))) return 0;
  }
  return length;
}

// Checks nothing itself: `length` must be the nonzero result of valid_sequence_length at the same
// place.
char32_t decode_sequence(std::string_view bytes, std::size_t at, std::size_t length) {
  auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  if (length == 1) return byte(0);
  // The mask strips the length bits of the lead: E2 82 AC gives 2, then 0x82, then 0x20AC.
  char32_t value = byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(i) & 0x3F);
  return value;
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
      // Bytes below 0x80 are valid alone, so only U+DC80 to U+DCFF arise here, which no valid
      // sequence decodes to.
      text += static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(bytes[at]));
      // One byte only, so that a valid character right after a broken lead is still decoded.
      ++at;
    }
  }
  return text;
}

std::u32string decode_utf16(std::u16string_view units) {
  std::u32string text;
  text.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t unit = units[i];
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      text += static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      text += unit;
    }
  }
  return text;
}

void append_hex(std::uint32_t value, int digits, std::string* out, bool upper) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Highest digit first, zero-padded: 0xE9 in 4 digits is 00e9. `digits` must not exceed 8, the
  // width of the value.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) *out += hex[(value >> shift) & 0xF];
}

// An escaped byte is not turned back: U+DC80 becomes ED B2 80, not 80.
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

}  // namespace brelvanto
