// The checks around a move on Linux, all relative to open folders.
#include "disposal/checked_entry_linux.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/files_linux.h"
#include "platform/seam.h"

namespace brelvanto {
namespace {

// True when the open folder `dir` is on overlayfs.
bool on_overlay(int dir) {
  constexpr long kOverlayMagic = 0x794c7630;  // OVERLAYFS_SUPER_MAGIC
  struct statfs fs;
  return ::fstatfs(dir, &fs) == 0 && static_cast<long>(fs.f_type) == kOverlayMagic;
}

}  // namespace

bool check_entry(const OpenFolder& folder, const NativePath& name, const Expected& expected,
                 CheckedEntry* entry, RemovalResult* why) {
  FileResult failed;
  std::optional<FileStamp> now = stamp_in(folder, name, &failed);
  int dir = folder.handle();
  if (expected.dangling_link) {
    // Only a symlink whose target is gone, as this pass left it.
    if (failed.failure != FileFailure::target_missing) {
      *why = now ? RemovalResult{FileFailure::changed} : RemovalResult{failed};
      return false;
    }
  } else if (!now) {
    *why = failed;
    return false;
  } else if (!stamp_holds(*now, expected)) {
    *why = {FileFailure::changed};
    return false;
  }
  struct statx stx;
  if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, kStatxWanted, &stx) != 0) {
    *why = failure_from_errno(errno);
    return false;
  }
  *entry = CheckedEntry{identity_of(stx), S_ISLNK(stx.stx_mode), stx.stx_nlink, on_overlay(dir)};
  test_pause("before-removal");
  return true;
}

bool is_checked_entry(int dir, const NativePath& name, const CheckedEntry& entry,
                      const FileStamp& expected) {
  struct statx stx;
  if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, kStatxWanted, &stx) != 0) return false;
  FileStamp now = stamp_of(stx);
  if (now.identity() != entry.identity) return false;
  if (entry.is_link) return true;
  return now.size == expected.size && now.mtime_ns == expected.mtime_ns &&
         (now.btime_ns == expected.btime_ns || entry.moves_copy_up);
}

namespace {

// True when the regular file `name` in `dir` and the kept file both have
// `size` bytes and the same content, read side by side in blocks.
bool holds_kept_content(int dir, const NativePath& name, const RootedPath& kept,
                        std::uint64_t size) {
  NativeHandle moved(::openat(dir, name.c_str(), kReadFlags | O_NOFOLLOW));
  FileResult why;
  std::optional<FileReader> original = FileReader::open(kept, &why);
  struct stat st;
  if (!moved || !original || ::fstat(moved.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != size || original->stamp().size != size) {
    return false;
  }
  constexpr std::size_t kBlock = std::size_t{128} << 10;
  std::vector<std::byte> mine(kBlock), theirs(kBlock);
  for (std::uint64_t offset = 0; offset < size; offset += kBlock) {
    auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - offset));
    std::span<std::byte> a(mine.data(), wanted), b(theirs.data(), wanted);
    if (::pread(moved.get(), a.data(), wanted, static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(wanted) ||
        read_full_at(*original, b, offset) != static_cast<std::ptrdiff_t>(wanted) ||
        std::memcmp(a.data(), b.data(), wanted) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool arrived_as_checked(int dir, const NativePath& name, const CheckedEntry& entry,
                        const Expected& expected) {
  if (is_checked_entry(dir, name, entry, expected.stamp)) return true;
  return !entry.is_link && expected.kept != nullptr &&
         holds_kept_content(dir, name, *expected.kept, expected.stamp.size);
}

std::string random_suffix() {
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
    // Without the kernel's randomness, time and process tell names apart
    // well enough: a name already taken is refused and another is tried.
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto mix = static_cast<unsigned long long>(now.tv_nsec) ^
               (static_cast<unsigned long long>(::getpid()) << 32);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(mix >>= 8);
  }
  char text[sizeof bytes * 2 + 1];
  for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

int move_entry(int from_dir, const NativePath& from, int to_dir, const NativePath& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return -1;
  // A file system without RENAME_NOREPLACE: refuse a taken name by looking
  // first. Only this program's own fresh names are targets here.
  struct stat st;
  if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(from_dir, from.c_str(), to_dir, to.c_str());
}

}  // namespace brelvanto
