// Whether the kernel holds a name in memory, asked of a file system mounted
// afresh, whose names nobody has looked up yet.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files_linux.h"
#include "temp_dir.h"

namespace brelvanto {
namespace {

namespace fs = std::filesystem;

// A small ext4 image in `dir`, mounted on `dir`/vol while it lives.
class FreshMount {
 public:
  explicit FreshMount(const fs::path& dir) : image_(dir / "ext4.img"), top_(dir / "vol") {
    fs::create_directory(top_);
    std::ofstream(image_).close();
    fs::resize_file(image_, 8 << 20);
    std::string make = "mkfs.ext4 -q -F '" + image_.string() + "' >/dev/null 2>&1";
    made_ = std::system(make.c_str()) == 0 && mount();
  }
  ~FreshMount() {
    if (mounted_) ::umount2(top_.c_str(), MNT_DETACH);
  }
  FreshMount(const FreshMount&) = delete;
  FreshMount& operator=(const FreshMount&) = delete;

  bool made() const { return made_; }
  const fs::path& top() const { return top_; }

  // Mounts the image again: what was looked up before is no longer in memory.
  bool again() {
    mounted_ = ::umount(top_.c_str()) != 0;
    return !mounted_ && mount();
  }

 private:
  bool mount() {
    std::string command = "mount -o loop '" + image_.string() + "' '" + top_.string() + "'";
    mounted_ = std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    return mounted_;
  }

  fs::path image_, top_;
  bool made_ = false;
  bool mounted_ = false;
};

TEST(name_in_memory, is_false_until_the_name_is_looked_up_and_follows_links) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
  testing::ScopedTempDir dir;
  FreshMount volume(dir.path());
  if (!volume.made()) GTEST_SKIP() << "no ext4 image could be made and mounted here";
  std::ofstream(volume.top() / "file") << "content";
  fs::create_symlink("file", volume.top() / "link");
  ASSERT_TRUE(volume.again());

  int top = ::open(volume.top().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  EXPECT_FALSE(name_in_memory(top, "file"));
  EXPECT_FALSE(name_in_memory(top, "missing"));
  struct stat st;
  ASSERT_EQ(::fstatat(top, "file", &st, 0), 0);
  EXPECT_TRUE(name_in_memory(top, "file"));
  // The link itself is not known yet, though its target is.
  EXPECT_FALSE(name_in_memory(top, "link"));
  ASSERT_EQ(::fstatat(top, "link", &st, 0), 0);
  EXPECT_TRUE(name_in_memory(top, "link"));
  EXPECT_FALSE(name_in_memory(top, "missing"));
  ::close(top);
}

}  // namespace
}  // namespace brelvanto
