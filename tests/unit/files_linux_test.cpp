// Whether the kernel holds a name in memory: asked of a file system mounted
// afresh, whose names nobody has looked up yet, and of a FIFO, which the
// asking must not open.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "linux_fixtures.h"
#include "platform/files_linux.h"
#include "temp_dir.h"

namespace brelvanto {
namespace {

namespace fs = std::filesystem;

// Whether this kernel can say which names it holds (openat2's
// RESOLVE_CACHED, Linux 5.12), asked of a name it certainly holds. Asked
// here, not through name_in_memory, so that one that always says no fails
// the tests below instead of skipping them.
bool kernel_can_tell() {
  open_how how{.flags = O_PATH | O_CLOEXEC, .mode = 0, .resolve = RESOLVE_CACHED};
  int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how));
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

TEST(name_in_memory, is_false_until_the_name_is_looked_up_and_follows_links) {
  if (!kernel_can_tell()) GTEST_SKIP() << "this kernel cannot say which names it holds";
  if (::geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
  testing::ScopedTempDir dir;
  testing::FreshMount volume(dir.path());
  if (!volume.made()) GTEST_SKIP() << "no ext4 image could be made and mounted here";
  std::ofstream(volume.top() / "file") << "content";
  fs::create_symlink("file", volume.top() / "link");
  ASSERT_TRUE(volume.again());

  int top = ::open(volume.top().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  int before = testing::open_descriptors();
  EXPECT_FALSE(name_in_memory(top, "file"));
  struct stat st;
  ASSERT_EQ(::fstatat(top, "file", &st, 0), 0);
  EXPECT_TRUE(name_in_memory(top, "file"));
  // The link itself is not known yet, though its target is.
  EXPECT_FALSE(name_in_memory(top, "link"));
  ASSERT_EQ(::fstatat(top, "link", &st, 0), 0);
  EXPECT_TRUE(name_in_memory(top, "link"));
  // A name known to be missing is no name to look up.
  EXPECT_FALSE(name_in_memory(top, "missing"));
  ASSERT_NE(::fstatat(top, "missing", &st, 0), 0);
  EXPECT_FALSE(name_in_memory(top, "missing"));
  EXPECT_EQ(testing::open_descriptors(), before);
  ::close(top);
}

TEST(name_in_memory, opens_nothing_it_finds) {
  // A FIFO that nobody writes to: opening it for reading would wait for a
  // writer for good. The question is asked in a child, which an alarm ends
  // if it waits.
  if (!kernel_can_tell()) GTEST_SKIP() << "this kernel cannot say which names it holds";
  testing::ScopedTempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);
    int before = testing::open_descriptors();
    bool held = name_in_memory(folder, "fifo");
    ::_exit(held && testing::open_descriptors() == before ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the question waited on the FIFO";
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0)
      << "the FIFO is not held, or a descriptor was left open";
  ::close(folder);
}

}  // namespace
}  // namespace brelvanto
