// The pieces the Linux files share.
#include "platform/files_linux.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace brelvanto {

// Turns raw Linux calls into the shared types: statx results become stamps and creation times,
// errno values become a FileError, and descriptors are walked or listed through owning handles.
// Where a function returns a FileResult, its failing call's errno goes through error_from_errno,
// which keeps the number beside the kind. Nothing is remembered between calls, and a descriptor
// passed in stays the caller's to close.
FileStamp stamp_of(const struct statx& stx) {
  FileStamp stamp{::makedev(stx.stx_dev_major, stx.stx_dev_minor),
                  stx.stx_ino,
                  stx.stx_size,
                  nanoseconds(stx.stx_mtime),
                  nanoseconds(stx.stx_ctime),
                  0};
  // The birth time counts only when the kernel set this bit; otherwise the stamp keeps 0.
  if (stx.stx_mask & STATX_BTIME) stamp.btime_ns = nanoseconds(stx.stx_btime);
  return stamp;
}

namespace {

// NTFS counts time in steps of 100 ns from 1601-01-01, 11,644,473,600 s before
// the Unix epoch.
constexpr std::int64_t kNtfsEpochOffset = 116'444'736'000'000'000;

// The creation time ntfs-3g gives as an attribute, little-endian; empty on
// every other file system.
std::optional<std::int64_t> ntfs_creation_time(int fd) {
  unsigned char raw[8];
  // A failed call or a value of another size than 8 bytes counts as no creation time.
  if (::fgetxattr(fd, "system.ntfs_crtime", raw, sizeof raw) != sizeof raw) return std::nullopt;
  std::uint64_t ticks = 0;
  // Shifts in the highest byte first, so the result is the same on any host: raw bytes 01 02
  // followed by zeros give 0x0201.
  for (int i = 7; i >= 0; --i) ticks = ticks << 8 | raw[i];
  // 116,444,736,010,000,000 ticks less the offset leave 10,000,000 steps, which are 1,000,000,000
  // ns, one second after the epoch.
  return (static_cast<std::int64_t>(ticks) - kNtfsEpochOffset) * 100;
}

}  // namespace

std::int64_t created_of(int fd, const struct statx& stx) {
  if (stx.stx_mask & STATX_BTIME) return nanoseconds(stx.stx_btime);
  if (std::optional<std::int64_t> created = ntfs_creation_time(fd)) return *created;
  return nanoseconds(stx.stx_ctime);
}

namespace {

// The kind of the file system of the open `fd`, its statfs magic number;
// empty where it cannot be told.
std::optional<unsigned long> file_system_kind(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return std::nullopt;
  return static_cast<unsigned long>(fs.f_type);
}

// File systems with no status change time of their own, or none to trust:
// FUSE covers fuse and fuseblk alike.
constexpr std::array<unsigned long, 3> kWithoutChangeTimes = {MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC,
                                                              FUSE_SUPER_MAGIC};

// File systems that may show another mount's files under identities of their own.
constexpr std::array<unsigned long, 12> kViews = {
    FUSE_SUPER_MAGIC, OVERLAYFS_SUPER_MAGIC, ECRYPTFS_SUPER_MAGIC, NFS_SUPER_MAGIC,
    SMB_SUPER_MAGIC,  CIFS_SUPER_MAGIC,      SMB2_SUPER_MAGIC,     V9FS_MAGIC,
    CEPH_SUPER_MAGIC, AFS_SUPER_MAGIC,       AFS_FS_MAGIC,         CODA_SUPER_MAGIC};

}  // namespace

bool keeps_change_times(int fd) {
  std::optional<unsigned long> kind = file_system_kind(fd);
  return kind && std::ranges::find(kWithoutChangeTimes, *kind) == kWithoutChangeTimes.end();
}

bool may_show_other_files(int fd) {
  std::optional<unsigned long> kind = file_system_kind(fd);
  return !kind || std::ranges::find(kViews, *kind) != kViews.end();
}

void advise_piece(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM); }

bool name_in_memory(int dir, const char* name) {
  // A look-up only in the kernel's cache of names, which fails at once where
  // it would have to read; a positive entry there keeps its inode in memory.
  // O_PATH opens nothing: a FIFO or a device is not touched.
  open_how how{.flags = O_PATH | O_CLOEXEC, .mode = 0, .resolve = RESOLVE_CACHED};
  NativeHandle found(static_cast<int>(::syscall(SYS_openat2, dir, name, &how, sizeof how)));
  return static_cast<bool>(found);
}

namespace {

FileFailure kind_of_errno(int error) {
  switch (error) {
    case ENOENT:
      return FileFailure::missing;
    case ELOOP:
    case ENOTDIR:
      return FileFailure::left_tree;
    case EACCES:
    case EPERM:
      return FileFailure::denied;
    case EROFS:
      return FileFailure::read_only;
    case ENOSPC:
    case EDQUOT:
      return FileFailure::no_space;
    case EMFILE:
    case ENFILE:
      return FileFailure::descriptors;
    case EFBIG:
      return FileFailure::size_limit;
    case EBUSY:
    case ETXTBSY:
      return FileFailure::busy;
    case ENAMETOOLONG:
      return FileFailure::too_long;
    default:
      return FileFailure::other;
  }
}

}  // namespace

bool walk_without_links_instead(int error) {
  return error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG ||
         error == ENAMETOOLONG || error == ELOOP;
}

FileError error_from_errno(int error) { return {kind_of_errno(error), error}; }

FileResult<> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return std::unexpected(error_from_errno(errno));
    // Without this, a write that takes nothing would repeat forever.
    if (wrote == 0) return std::unexpected(error_from_errno(ENOSPC));
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

FileResult<NativeHandle> open_folders_beneath(int dir, std::span<const std::string> names) {
  // The walk closes each folder as it moves on, so it starts from a duplicate and leaves `dir`
  // open.
  NativeHandle here(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  for (const std::string& name : names) {
    if (!here) break;
    // One name per call, relative to the folder just opened: O_NOFOLLOW guards only the last name
    // of a path.
    here = NativeHandle(::openat(here.get(), name.c_str(), kFolderFlags));
  }
  if (!here) return std::unexpected(error_from_errno(errno));
  return here;
}

FileResult<UniqueListing> list_folder(int dir) {
  NativeHandle own(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!own) return std::unexpected(error_from_errno(errno));
  UniqueListing listing(::fdopendir(own.get()));
  if (!listing) return std::unexpected(error_from_errno(errno));
  // After fdopendir succeeds, closedir closes the descriptor too; keeping it in `own` would close
  // it twice. Until then `own` closes it on failure.
  static_cast<void>(own.release());  // the listing owns it now
  return listing;
}

std::vector<std::string> split_names(std::string_view path) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < path.size();) {
    // With no slash left, the name runs to the end. "a//b" gives "a", then nothing at the second
    // slash, then "b".
    std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) names.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return names;
}

}  // namespace brelvanto
