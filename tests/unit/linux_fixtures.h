// What the Linux tests share: a small file system mounted afresh, whose names
// the kernel has not looked up yet, and the count of the process's open
// descriptors.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/mount.h>

namespace brelvanto::testing {

// A small ext4 image in `dir`, mounted on `dir`/vol while it lives; made()
// is false where that cannot be done here (no mkfs.ext4, no loop device, not
// root).
class FreshMount {
 public:
  explicit FreshMount(const std::filesystem::path& dir)
      : image_(dir / "ext4.img"), top_(dir / "vol") {
    std::filesystem::create_directory(top_);
    std::ofstream(image_).close();
    std::filesystem::resize_file(image_, 16 << 20);
    std::string make = "mkfs.ext4 -q -F '" + image_.string() + "' >/dev/null 2>&1";
    made_ = std::system(make.c_str()) == 0 && mount();
  }
  ~FreshMount() {
    if (mounted_) ::umount2(top_.c_str(), MNT_DETACH);
  }
  FreshMount(const FreshMount&) = delete;
  FreshMount& operator=(const FreshMount&) = delete;

  bool made() const { return made_; }
  const std::filesystem::path& top() const { return top_; }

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

  std::filesystem::path image_, top_;
  bool made_ = false;
  bool mounted_ = false;
};

inline int open_descriptors() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator()));
}

}  // namespace brelvanto::testing
