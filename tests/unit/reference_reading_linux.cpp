// The plain grouping's reads on Linux: a path opened one name at a time, its
// status from the descriptor, its creation time where the file system keeps
// one.
#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "reference_reading.h"

namespace brelvanto::testing {
namespace {

// A descriptor, closed when it goes out of scope or is replaced.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(-1); }

  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opens `path` for reading one name at a time, links followed, so that paths
// longer than the kernel takes in one piece open too; -1 when that fails. A
// FIFO opened without waiting for a writer is turned away afterwards, as a
// file that is not regular.
int open_for_reading(const NativePath& path) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < path.size();) {
    std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) names.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  if (names.empty()) return -1;
  const char* start = path.starts_with('/') ? "/" : ".";
  Descriptor folder(::open(start, O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0; i + 1 < names.size() && folder.get() >= 0; ++i) {
    folder.reset(::openat(folder.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (folder.get() < 0) return -1;
  return ::openat(folder.get(), names.back().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

std::int64_t nanoseconds(const struct statx_timestamp& t) {
  return t.tv_sec * std::int64_t{1'000'000'000} + t.tv_nsec;
}

// When the file was created: its birth time where the file system gives one;
// on NTFS through ntfs-3g, the attribute holding it (little-endian steps of
// 100 ns since 1601); elsewhere the last change of its metadata.
std::int64_t creation_time(int fd, const struct statx& stx) {
  if ((stx.stx_mask & STATX_BTIME) != 0) return nanoseconds(stx.stx_btime);
  unsigned char raw[8];
  if (::fgetxattr(fd, "system.ntfs_crtime", raw, sizeof raw) == sizeof raw) {
    std::uint64_t ticks = 0;
    for (int i = 7; i >= 0; --i) ticks = ticks << 8 | raw[i];
    constexpr std::int64_t kTicksFrom1601To1970 = std::int64_t{11'644'473'600} * 10'000'000;
    return (static_cast<std::int64_t>(ticks) - kTicksFrom1601To1970) * 100;
  }
  return nanoseconds(stx.stx_ctime);
}

}  // namespace

std::optional<Candidate> read_whole(const NativePath& path, std::uint64_t size, std::size_t place) {
  Descriptor file(open_for_reading(path));
  if (file.get() < 0) return std::nullopt;
  struct statx stx {};
  if (::statx(file.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0 ||
      !S_ISREG(stx.stx_mode)) {
    return std::nullopt;
  }
  Candidate candidate;
  candidate.place = place;
  candidate.stamp = FileStamp{::makedev(stx.stx_dev_major, stx.stx_dev_minor),
                              stx.stx_ino,
                              stx.stx_size,
                              nanoseconds(stx.stx_mtime),
                              nanoseconds(stx.stx_ctime),
                              (stx.stx_mask & STATX_BTIME) != 0 ? nanoseconds(stx.stx_btime) : 0};
  candidate.created_ns = creation_time(file.get(), stx);
  char piece[65536];
  for (;;) {
    ssize_t got = ::read(file.get(), piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    candidate.bytes.append(piece, static_cast<std::size_t>(got));
  }
  if (candidate.bytes.size() != size) return std::nullopt;
  return candidate;
}

}  // namespace brelvanto::testing
