// Whether two files hold the same bytes, read side by side in blocks: the
// last check before a copy on a volume without change times goes, which
// gives up when an interrupt waits, so that the removal under way ends soon.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <string>

#include "platform/interrupts.h"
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

TEST(same_bytes, gives_up_once_an_interrupt_waits) {
  testing::ScopedTempDir dir;
  std::size_t below = dir.path().native().size() + 1;
  const std::string content(300 << 10, 'x');
  FileResult<FileReader> a = FileReader::open({dir.write("a", content), below, {}});
  FileResult<FileReader> b = FileReader::open({dir.write("b", content), below, {}});
  ASSERT_TRUE(a && b);
  {
    InterruptHold hold;
    EXPECT_FALSE(stop_asked());
    ASSERT_EQ(::raise(SIGUSR1), 0);  // held: it waits for the hold to end
    EXPECT_TRUE(stop_asked());
    EXPECT_FALSE(same_bytes(*a, *b, content.size()));
    // Taken back before the hold ends, so that it ends no test.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    const struct timespec now {};
    ASSERT_EQ(::sigtimedwait(&usr1, nullptr, &now), SIGUSR1);
    EXPECT_FALSE(stop_asked());
  }
  EXPECT_TRUE(same_bytes(*a, *b, content.size()));
}

}  // namespace
}  // namespace brelvanto
