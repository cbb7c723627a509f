// Inverses of the path display, for checking that it loses nothing: from code
// points back to the original bytes, and from the quoted form back to code
// points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelvanto::fuzzing {

// Code points back to bytes: U+DC80..U+DCFF are the escaped raw bytes, every
// other code point is written as UTF-8.
inline std::string encode_escaping(std::u32string_view text) {
  std::string bytes;
  for (char32_t c : text) {
    if (c >= 0xDC80 && c <= 0xDCFF) {
      bytes += static_cast<char>(c - 0xDC00);
    } else if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (c < 0x800) {
      bytes += static_cast<char>(0xC0 | (c >> 6));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes += static_cast<char>(0xE0 | (c >> 12));
      bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | (c >> 18));
      bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return bytes;
}

// Strict UTF-8 to code points; empty when the text is not valid UTF-8.
inline std::optional<std::u32string> decode_strict(std::string_view bytes) {
  std::u32string text;
  for (std::size_t i = 0; i < bytes.size();) {
    auto b = static_cast<unsigned char>(bytes[i]);
    int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return std::nullopt;
    char32_t c = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    text += c;
    i += length;
  }
  return text;
}

// The quoted form back to the code points it shows; empty when it is not a
// well-formed quoted form.
inline std::optional<std::u32string> unquote(std::u32string_view shown) {
  if (shown.size() < 2 || shown.front() != shown.back()) return std::nullopt;
  char32_t delimiter = shown.front();
  if (delimiter != U'\'' && delimiter != U'"') return std::nullopt;
  std::u32string_view body = shown.substr(1, shown.size() - 2);
  std::u32string text;
  auto hex = [&](std::size_t at, std::size_t digits) -> std::optional<char32_t> {
    if (at + digits > body.size()) return std::nullopt;
    char32_t value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      char32_t d = body[at + k];
      int v = d >= U'0' && d <= U'9'   ? int(d - U'0')
              : d >= U'a' && d <= U'f' ? int(d - U'a' + 10)
                                       : -1;
      if (v < 0) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(v);
    }
    return value;
  };
  for (std::size_t i = 0; i < body.size();) {
    char32_t c = body[i];
    if (c == delimiter) return std::nullopt;  // an unescaped delimiter inside
    if (c != U'\\') {
      text += c;
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) return std::nullopt;
    char32_t kind = body[i + 1];
    std::size_t digits = kind == U'x' ? 2 : kind == U'u' ? 4 : kind == U'U' ? 8 : 0;
    if (digits != 0) {
      std::optional<char32_t> value = hex(i + 2, digits);
      if (!value) return std::nullopt;
      text += *value;
      i += 2 + digits;
      continue;
    }
    switch (kind) {
      case U'\\':
        text += U'\\';
        break;
      case U't':
        text += U'\t';
        break;
      case U'n':
        text += U'\n';
        break;
      case U'r':
        text += U'\r';
        break;
      case U'\'':
      case U'"':
        if (kind != delimiter) return std::nullopt;
        text += kind;
        break;
      default:
        return std::nullopt;
    }
    i += 2;
  }
  return text;
}

}  // namespace brelvanto::fuzzing
