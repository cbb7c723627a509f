// File access on Linux. Reading opens by the whole path, in one call that
// refuses a symlink anywhere on it; a path that holds one, or is longer than
// the kernel takes, is walked to from the root instead. A file's folder, for a
// read, a check or a removal, is reached from the root without following a
// symlink below it (one folder at a time with O_NOFOLLOW, or in one openat2
// call where the kernel has it), so a folder swapped for a symlink after the
// walk can never redirect it, and everything after that is done relative to
// the folder's descriptor.
#include "platform/files_linux.h"
#include "platform/native_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace brelvanto {
namespace {

// Read-ahead hints pay only for files that take many reads.
constexpr std::uint64_t kAdviseFrom = 1 << 20;

// Folders held only to reach the names in them: opened without reading them,
// and never through a symlink.
constexpr int kReachFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// `path`, opened with `flags` from the open folder `dir` (or the current
// folder for AT_FDCWD) in one call that fails with ELOOP where any name on it
// is a symlink, the last included, and, with `beneath`, with EXDEV where it
// would leave `dir`.
int open_without_links(int dir, const char* path, int flags, bool beneath) {
  open_how how{.flags = static_cast<std::uint64_t>(flags),
               .mode = 0,
               .resolve = RESOLVE_NO_SYMLINKS | (beneath ? RESOLVE_BENEATH : std::uint64_t{0})};
  return static_cast<int>(::syscall(SYS_openat2, dir, path, &how, sizeof how));
}

// The root of `file`, opened as typed with `flags` (if it is a symlink, that
// is what the user chose), and checked to be the folder the walk opened: the
// root text may name another folder by now (a folder above it renamed, a
// symlink on its way retargeted), and then nothing below it is the tree.
FileResult<NativeHandle> open_root(const RootedPath& file, int flags) {
  std::string root = file.path.substr(0, file.relative_start);
  NativeHandle dir(::open(root.c_str(), flags));
  if (!dir) {
    FileError error = error_from_errno(errno);
    if (error.kind == FileFailure::left_tree) error.kind = FileFailure::missing;
    return std::unexpected(error);
  }
  struct statx stx;
  if (file.root && (::statx(dir.get(), "", AT_EMPTY_PATH, STATX_INO, &stx) != 0 ||
                    identity_of(stx) != *file.root)) {
    return file_failed(FileFailure::left_tree);
  }
  return dir;
}

// The folder holding the last name of `file`, opened by walking the names
// below the root one by one without following symlinks, and that last name.
FileResult<std::pair<NativeHandle, std::string_view>> open_parent_beneath(const RootedPath& file) {
  FileResult<NativeHandle> dir = open_root(file, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (!dir) return std::unexpected(dir.error());
  std::string_view below(file.path);
  below.remove_prefix(file.relative_start);
  std::size_t last_slash = below.rfind('/');
  if (last_slash == std::string_view::npos) return std::pair(std::move(*dir), below);
  FileResult<NativeHandle> parent =
      open_folders_beneath(dir->get(), split_names(below.substr(0, last_slash)));
  if (!parent) return std::unexpected(parent.error());
  return std::pair(std::move(*parent), below.substr(last_slash + 1));
}

int open_for_reading(int dir, const char* name) {
  int fd = ::openat(dir, name, kReadFlags | O_NOATIME);
  // O_NOATIME is only allowed on one's own files.
  if (fd < 0 && errno == EPERM) fd = ::openat(dir, name, kReadFlags);
  return fd;
}

// `file` opened for reading in one call, by its whole path, where no name on
// it is a symlink.
int open_for_reading_without_links(const RootedPath& file) {
  const char* path = file.path.c_str();
  int fd = open_without_links(AT_FDCWD, path, kReadFlags | O_NOATIME, false);
  if (fd < 0 && errno == EPERM) fd = open_without_links(AT_FDCWD, path, kReadFlags, false);
  return fd;
}

// The folder `below` names under the open root `root`, reached without a
// symlink: in one call, else one name at a time.
FileResult<NativeHandle> open_below_root(int root, std::string_view below) {
  std::vector<std::string> names = split_names(below);
  if (names.empty()) return NativeHandle(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  NativeHandle fd(open_without_links(root, std::string(below).c_str(), kReachFlags, true));
  if (!fd && walk_without_links_instead(errno) && errno != ELOOP) {
    fd = NativeHandle(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (const std::string& name : names) {
      if (!fd) break;
      fd = NativeHandle(::openat(fd.get(), name.c_str(), kReachFlags));
    }
  }
  if (!fd) return std::unexpected(error_from_errno(errno));
  return fd;
}

// `file` opened for reading in its folder, reached as `open_folder_to_reach`
// reaches it; its own name is followed if it is a symlink.
FileResult<NativeHandle> open_through_folder(const RootedPath& file) {
  std::size_t slash = file.path.rfind('/');
  std::size_t name_start =
      slash == NativePath::npos ? file.relative_start : std::max(slash + 1, file.relative_start);
  RootedPath folder{file.path.substr(0, name_start), file.relative_start, file.root};
  FileResult<NativeHandle> dir = open_folder_to_reach(folder);
  if (!dir) return std::unexpected(dir.error());
  NativeHandle fd(open_for_reading(dir->get(), file.path.c_str() + name_start));
  if (!fd) return std::unexpected(error_from_errno(errno));
  return fd;
}

}  // namespace

FileResult<FileReader> FileReader::open(const RootedPath& file, ReadAhead ahead) {
  NativeHandle fd(open_for_reading_without_links(file));
  if (!fd && walk_without_links_instead(errno)) {
    // A symlink on the way (perhaps a folder swapped for one since the walk)
    // is never followed, the file's own name excepted.
    FileResult<NativeHandle> through = open_through_folder(file);
    if (!through) return std::unexpected(through.error());
    fd = std::move(*through);
  }
  if (!fd) return std::unexpected(error_from_errno(errno));
  return adopt(std::move(fd), ahead);
}

FileResult<FileReader> FileReader::adopt(NativeHandle fd, ReadAhead ahead) {
  struct statx stx;
  if (::statx(fd.get(), "", AT_EMPTY_PATH, kStatxWanted, &stx) != 0) {
    return std::unexpected(error_from_errno(errno));
  }
  if (!S_ISREG(stx.stx_mode)) return file_failed(FileFailure::not_regular);
  if (ahead == ReadAhead::piece) {
    advise_piece(fd.get());
  } else if (stx.stx_size >= kAdviseFrom) {
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  std::int64_t created = created_of(fd.get(), stx);
  return FileReader(std::move(fd), stamp_of(stx), created);
}

FileResult<std::size_t> FileReader::read(std::span<std::byte> buffer) {
  for (;;) {
    ssize_t got = ::read(handle_.get(), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(error_from_errno(errno));
  }
}

FileResult<std::size_t> FileReader::read_at(std::span<std::byte> buffer, std::uint64_t offset) {
  for (;;) {
    ssize_t got = ::pread(handle_.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(error_from_errno(errno));
  }
}

FileResult<NativeHandle> open_folder_to_reach(const RootedPath& folder,
                                              std::optional<NativeHandle::Raw> root) {
  std::string_view below(folder.path);
  below.remove_prefix(std::min(folder.relative_start, below.size()));
  if (root) return open_below_root(*root, below);
  FileResult<NativeHandle> opened = open_root(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!opened || split_names(below).empty()) return opened;
  return open_below_root(opened->get(), below);
}

std::optional<std::size_t> descriptors_free() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  // The descriptors open now are the entries of /proc/self/fd, less the one
  // that lists them.
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return std::nullopt;
  std::uint64_t open_now = 0;
  while (const dirent* entry = ::readdir(listing)) open_now += entry->d_name[0] != '.';
  ::closedir(listing);
  open_now -= std::min<std::uint64_t>(open_now, 1);
  std::uint64_t allowed = limit.rlim_cur == RLIM_INFINITY ? std::uint64_t{1} << 32 : limit.rlim_cur;
  return static_cast<std::size_t>(allowed - std::min(allowed, open_now));
}

std::size_t folders_to_hold() { return descriptors_free().value_or(0) / 4; }

std::uint64_t memory_size() {
  long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

void allow_all_descriptors(std::size_t open_at_once) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = {limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // The table grows to hold the highest descriptor there has been, and
  // never shrinks: one descriptor that high, closed at once, is enough.
  auto highest = static_cast<int>(std::min<rlim_t>(open_at_once, limit.rlim_cur)) - 1;
  NativeHandle root(::open("/", O_PATH | O_CLOEXEC));
  if (!root || highest <= root.get()) return;
  NativeHandle high(::fcntl(root.get(), F_DUPFD_CLOEXEC, highest));
}

void expose_placeholders() {}

FileResult<PlacedName> open_folder_of(const RootedPath& file) {
  auto parent = open_parent_beneath(file);
  if (!parent) return std::unexpected(parent.error());
  auto& [folder, leaf] = *parent;
  std::size_t folder_length = file.path.size() - leaf.size();
  return PlacedName{OpenFolder(std::move(folder), file.path.substr(0, folder_length)),
                    NativePath(leaf)};
}

FileResult<FileStamp> stamp_in(const OpenFolder& folder, const NativePath& name) {
  int dir = folder.handle();
  struct statx stx;
  if (::statx(dir, name.c_str(), kAskFileSystem, kStatxWanted, &stx) == 0) return stamp_of(stx);
  FileError error = error_from_errno(errno);
  if (error.kind == FileFailure::missing || error.kind == FileFailure::left_tree) {
    // A name that is there without a file behind it is a dangling symlink.
    bool name_there = ::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, 0, &stx) == 0;
    error.kind = name_there ? FileFailure::target_missing : FileFailure::missing;
  }
  return std::unexpected(error);
}

FileResult<FileReader> open_in(const OpenFolder& folder, const NativePath& name) {
  NativeHandle fd(open_for_reading(folder.handle(), name.c_str()));
  if (!fd) return std::unexpected(error_from_errno(errno));
  return FileReader::adopt(std::move(fd));
}

}  // namespace brelvanto
