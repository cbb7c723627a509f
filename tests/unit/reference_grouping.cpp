// The plain grouping: for each size, a fingerprint table in first-met order,
// entries of one file dropped, each entry sorted by creation time (oldest
// first, ties in walk order) and split by comparison with its first remaining
// file. Files are read whole with plain system calls, links followed; a file
// that cannot be read, is not a regular file or no longer has the size the
// census counted takes no part.
#include "reference_grouping.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "search/md5.h"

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

// One file of a bucket, read whole.
struct Candidate {
  std::size_t place = 0;  // in the bucket: the walk's order
  std::string bytes;
  FileStamp stamp;
  std::int64_t created_ns = 0;
};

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

std::optional<std::string> fingerprint(const std::string& bytes) {
  Md5 md5;
  md5.update(std::as_bytes(std::span(bytes)));
  return md5.hex_digest();
}

// Equal bytes in two distinct files: two names of one file are never
// duplicates of each other.
bool identical(const Candidate& a, const Candidate& b) {
  bool one_file = a.stamp.identity() == b.stamp.identity();
  return a.bytes == b.bytes && !one_file;
}

// `entry` oldest first: its first remaining file gathers every later
// remaining file identical to it, those leave the list, and so on; groups of
// a single file are dropped.
void split(const std::vector<Candidate>& entry, const SizeBucket& bucket,
           std::vector<DuplicateGroup>* groups) {
  std::vector<bool> gathered(entry.size(), false);
  auto member = [&](std::size_t i) {
    return GroupMember{bucket.files[entry[i].place], entry[i].stamp};
  };
  for (std::size_t first = 0; first < entry.size(); ++first) {
    if (gathered[first]) continue;
    DuplicateGroup group{member(first)};
    for (std::size_t other = first + 1; other < entry.size(); ++other) {
      if (!gathered[other] && identical(entry[first], entry[other])) {
        gathered[other] = true;
        group.push_back(member(other));
      }
    }
    if (group.size() >= 2) groups->push_back(std::move(group));
  }
}

void group_bucket(const PrefixTable& folders, const SizeBucket& bucket,
                  std::vector<DuplicateGroup>* groups) {
  std::vector<std::vector<Candidate>> entries;  // one per fingerprint, in first-met order
  std::unordered_map<std::string, std::size_t> entry_of_digest;
  for (std::size_t place = 0; place < bucket.files.size(); ++place) {
    const PackedPath& where = bucket.files[place];
    NativePath path = folders.prefixes[where.folder].path + where.name;
    std::optional<Candidate> file = read_whole(path, bucket.size, place);
    if (!file) continue;
    std::optional<std::string> digest = fingerprint(file->bytes);
    if (!digest) continue;
    auto [it, is_new] = entry_of_digest.try_emplace(std::move(*digest), entries.size());
    if (is_new) entries.emplace_back();
    entries[it->second].push_back(std::move(*file));
  }
  for (std::vector<Candidate>& entry : entries) {
    if (entry.size() < 2) continue;
    std::stable_sort(entry.begin(), entry.end(), [](const Candidate& a, const Candidate& b) {
      return a.created_ns < b.created_ns;
    });
    split(entry, bucket, groups);
  }
}

}  // namespace

Duplicates reference_find_duplicates(const SizeTable& sizes) {
  Duplicates duplicates{sizes.folders, {}};
  for (const SizeBucket& bucket : sizes.buckets) {
    group_bucket(sizes.folders, bucket, &duplicates.groups);
  }
  return duplicates;
}

}  // namespace brelvanto::testing
