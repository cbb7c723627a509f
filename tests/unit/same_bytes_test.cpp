// Whether two files hold the same bytes, read side by side in blocks: the
// last check before a copy on a volume without change times goes.
#include <gtest/gtest.h>

#include <string>

#include "platform/native_file.h"
#include "temp_dir.h"

namespace brelvanto {
namespace {

TEST(same_bytes, every_block_to_the_last_byte_counts) {
  const std::string block(128 << 10, 'x');
  const std::string content = block + block + "tail";
  struct Case {
    const char* what;
    std::string other;
    bool same;
  };
  for (const Case& c : {
           Case{"the same bytes over three blocks", content, true},
           Case{"the last byte differs", block + block + "tait", false},
           Case{"the first byte differs", "y" + content.substr(1), false},
           Case{"a byte at a block's end differs", block.substr(1) + "y" + block + "tail", false},
           Case{"the other ends early", block + block, false},
       }) {
    testing::ScopedTempDir dir;
    std::size_t below = dir.path().native().size() + 1;
    FileResult<FileReader> a = FileReader::open({dir.write("a", content), below, {}});
    FileResult<FileReader> b = FileReader::open({dir.write("b", c.other), below, {}});
    ASSERT_TRUE(a && b) << c.what;
    EXPECT_EQ(same_bytes(*a, *b, content.size()), c.same) << c.what;
  }
}

}  // namespace
}  // namespace brelvanto
