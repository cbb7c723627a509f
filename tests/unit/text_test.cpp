/*
 * Checks the conversions between UTF-8, UTF-16 and code points, where malformed input is kept as
 * lone surrogates rather than dropped.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace brelvanto {
namespace {

TEST(decode_utf8_escaping, keeps_valid_text_and_escapes_each_bad_byte) {
  EXPECT_EQ(decode_utf8_escaping("a\xe9\x87\x8d"), U"a\u91cd");
  EXPECT_EQ(decode_utf8_escaping("\xf0\x9f\x98\x80"), U"\U0001f600");
  // A bad byte becomes 0xdc00 plus its value: 0x80 gives 0xdc80, the cut-short 0xe9 gives 0xdce9.
  EXPECT_EQ(decode_utf8_escaping("\x80\xe9\x87\x8d\xe9"), (std::u32string{0xdc80, 0x91cd, 0xdce9}));
}

TEST(decode_utf16, joins_pairs_and_keeps_lone_surrogates) {
  EXPECT_EQ(decode_utf16(u"a\u91cd"), U"a\u91cd");
  EXPECT_EQ(decode_utf16(u"\U0001f600"), U"\U0001f600");
  EXPECT_EQ(decode_utf16(std::u16string{0xd800, u'a'}), (std::u32string{0xd800, U'a'}));
  EXPECT_EQ(decode_utf16(std::u16string{u'a', 0xdc00}), (std::u32string{U'a', 0xdc00}));
  // Low before high is no pair, so both units stay, in order.
  EXPECT_EQ(decode_utf16(std::u16string{0xdc00, 0xd800}), (std::u32string{0xdc00, 0xd800}));
}

TEST(append_utf8, writes_each_length) {
  std::string out;
  for (char32_t c : {U'A', U'\u00e9', U'\u91cd', U'\U0001f600'}) append_utf8(c, &out);
  EXPECT_EQ(out, "A\xc3\xa9\xe9\x87\x8d\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace brelvanto
