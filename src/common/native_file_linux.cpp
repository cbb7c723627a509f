// File access on Linux. Reading opens by the whole path and falls back to a
// walk from the root when the path is longer than the kernel takes. Removal
// always walks from the root, one directory at a time with O_NOFOLLOW, so a
// directory swapped for a symlink after the search can never redirect it.
#include "common/native_file.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace brelvanto {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kDirectoryFlags =
    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::int64_t nanoseconds(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileStamp stamp_of(const struct statx& stx) {
  return FileStamp{::makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino, stx.stx_size,
                   nanoseconds(stx.stx_mtime)};
}

// The birth time where the file system keeps one, else the last change of
// the file's metadata.
std::int64_t creation_of(const struct statx& stx) {
  return nanoseconds((stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_ctime);
}

constexpr unsigned kStatxWanted = STATX_BASIC_STATS | STATX_BTIME;
// Read-ahead hints pay only for files that take many reads.
constexpr std::uint64_t kAdviseFrom = 1 << 20;

FileResult failure_from_errno(int error) {
  switch (error) {
    case ENOENT:
      return {FileFailure::missing, {}};
    case ELOOP:
    case ENOTDIR:
      return {FileFailure::left_tree, {}};
    case EACCES:
    case EPERM:
      return {FileFailure::denied, {}};
    default:
      return {FileFailure::other, std::strerror(error)};
  }
}

// The directory holding the last name of `file`, opened by walking the names
// below the root one by one without following symlinks. The root itself is
// opened as typed: if it is a symlink, that is what the user chose.
UniqueFd open_parent_beneath(const TreePath& file, std::string_view* leaf,
                             FileResult* why) {
  const std::string& text = file.path;
  std::string root = text.substr(0, file.relative_start);
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    *why = failure_from_errno(errno);
    if (why->failure == FileFailure::left_tree) why->failure = FileFailure::missing;
    return UniqueFd();
  }
  std::string_view rest(text);
  rest.remove_prefix(file.relative_start);
  for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos;) {
    std::string name(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
    UniqueFd next(::openat(dir.get(), name.c_str(), kDirectoryFlags));
    if (next.get() < 0) {
      *why = failure_from_errno(errno);
      return UniqueFd();
    }
    dir = std::move(next);
  }
  *leaf = rest;
  return dir;
}

// The stamp of `leaf` in the directory `dir`, its link followed.
std::optional<FileStamp> stamp_in(int dir, const std::string& leaf, FileResult* why) {
  struct statx stx;
  if (::statx(dir, leaf.c_str(), 0, kStatxWanted, &stx) != 0) {
    *why = failure_from_errno(errno);
    // A dangling link at the end is a file that is gone, not a way out.
    if (why->failure == FileFailure::left_tree) why->failure = FileFailure::missing;
    return std::nullopt;
  }
  return stamp_of(stx);
}

int open_for_reading(int dir, const char* name) {
  int fd = ::openat(dir, name, kReadFlags | O_NOATIME);
  // O_NOATIME is only allowed on one's own files.
  if (fd < 0 && errno == EPERM) fd = ::openat(dir, name, kReadFlags);
  return fd;
}

}  // namespace

std::optional<FileReader> FileReader::open(const TreePath& file, FileResult* why) {
  UniqueFd fd(open_for_reading(AT_FDCWD, file.path.c_str()));
  if (fd.get() < 0 && errno == ENAMETOOLONG) {
    std::string_view leaf;
    UniqueFd parent = open_parent_beneath(file, &leaf, why);
    if (parent.get() < 0) return std::nullopt;
    fd = UniqueFd(open_for_reading(parent.get(), std::string(leaf).c_str()));
  }
  if (fd.get() < 0) {
    *why = failure_from_errno(errno);
    return std::nullopt;
  }
  struct statx stx;
  if (::statx(fd.get(), "", AT_EMPTY_PATH, kStatxWanted, &stx) != 0) {
    *why = failure_from_errno(errno);
    return std::nullopt;
  }
  if (!S_ISREG(stx.stx_mode)) {
    *why = {FileFailure::changed, "not a regular file"};
    return std::nullopt;
  }
  if (stx.stx_size >= kAdviseFrom) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return FileReader(fd.release(), stamp_of(stx), creation_of(stx));
}

FileReader::~FileReader() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
}

std::ptrdiff_t FileReader::read(std::span<std::byte> buffer) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::ptrdiff_t FileReader::read_at(std::span<std::byte> buffer, std::uint64_t offset) {
  for (;;) {
    ssize_t got = ::pread(static_cast<int>(handle_), buffer.data(), buffer.size(),
                          static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::optional<FileStamp> stamp_beneath(const TreePath& file, FileResult* why) {
  std::string_view leaf;
  UniqueFd parent = open_parent_beneath(file, &leaf, why);
  if (parent.get() < 0) return std::nullopt;
  return stamp_in(parent.get(), std::string(leaf), why);
}

FileResult remove_beneath(const TreePath& file, const FileStamp& expected) {
  FileResult why;
  std::string_view leaf_view;
  UniqueFd parent = open_parent_beneath(file, &leaf_view, &why);
  if (parent.get() < 0) return why;
  std::string leaf(leaf_view);
  std::optional<FileStamp> now = stamp_in(parent.get(), leaf, &why);
  if (!now) return why;
  if (*now != expected) return {FileFailure::changed, {}};
  if (::unlinkat(parent.get(), leaf.c_str(), 0) != 0) return failure_from_errno(errno);
  return {};
}

}  // namespace brelvanto
