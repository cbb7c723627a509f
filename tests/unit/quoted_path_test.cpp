#include "platform/quoted_path.h"
#include "platform/text.h"

#include <gtest/gtest.h>

namespace brelvanto {
namespace {

TEST(quote_path, escapes_what_could_hide_and_shows_the_rest) {
  struct Case {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"", "''"},
      {"/srv/a b.txt", "'/srv/a b.txt'"},
      // The delimiter: double quotes only for an apostrophe without a double quote.
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \"hi\"", "'it\\'s \"hi\"'"},
      {"C:\\dir\\f", "'C:\\\\dir\\\\f'"},
      {"a\\'b", "\"a\\\\'b\""},
      // Control characters and DEL.
      {"\t\n\r", "'\\t\\n\\r'"},
      {std::string("\x00\x01\x1b\x1f\x7f", 5), "'\\x00\\x01\\x1b\\x1f\\x7f'"},
      // Printable beyond ASCII stays; separators, format and control characters do not.
      {"\xe9\x87\x8d\xe5\xa4\x8d.txt", "'\xe9\x87\x8d\xe5\xa4\x8d.txt'"},  // 重复.txt
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
      {"\xc2\xa0", "'\\xa0'"},                     // U+00A0 no-break space
      {"\xc2\x85", "'\\x85'"},                     // U+0085 next line (Cc)
      {"\xc2\xad", "'\\xad'"},                     // U+00AD soft hyphen (Cf)
      {"\xe3\x80\x80", "'\\u3000'"},               // U+3000 ideographic space
      {"\xe2\x80\x8b", "'\\u200b'"},               // U+200B zero width space (Cf)
      {"\xe2\x80\xa8", "'\\u2028'"},               // U+2028 line separator
      {"\xcd\xb8", "'\\u0378'"},                   // U+0378 unassigned
      {"\xee\x80\x80", "'\\ue000'"},               // U+E000 private use
      {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},  // U+1F600, printable
      {"\xf3\xa0\x80\x81", "'\\U000e0001'"},       // U+E0001 language tag (Cf)
      {"\xf3\xb0\x80\x80", "'\\U000f0000'"},       // U+F0000 private use
      // Bytes outside valid UTF-8, each shown on its own.
      {"\xff", "'\\udcff'"},
      {"a\xe4\xb8z", "'a\\udce4\\udcb8z'"},
      {"\xc0\xaf", "'\\udcc0\\udcaf'"},                        // overlong '/'
      {"\xed\xa0\x80", "'\\udced\\udca0\\udc80'"},             // an encoded surrogate
      {"\xf4\x90\x80\x80", "'\\udcf4\\udc90\\udc80\\udc80'"},  // above U+10FFFF
      {"\xe9\x87", "'\\udce9\\udc87'"},                        // cut short at the end
  };
  for (const Case& c : cases) EXPECT_EQ(quote_path(c.bytes), c.shown);
}

}  // namespace
}  // namespace brelvanto
