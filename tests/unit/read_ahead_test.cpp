// What a read leaves in memory. A sample brings in the piece it asks for, not
// the kernel's read-ahead beyond it: sampling the head of many large files
// would otherwise have the disk deliver several times the bytes the samples
// need. And a read that need not keep its pages cached leaves none behind,
// where the kernel can do that, and reads its file all the same where not.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files_linux.h"
#include "search/reading.h"
#include "temp_dir.h"

namespace brelvanto {
namespace {

constexpr std::size_t kFileSize = std::size_t{1} << 20;
constexpr std::size_t kSample = 4096;

// How many bytes of `path` are in the page cache, in whole pages.
std::size_t resident_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  void* map = ::mmap(nullptr, kFileSize, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return kFileSize;
  auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages((kFileSize + page - 1) / page);
  std::size_t resident = kFileSize;
  if (::mincore(map, kFileSize, pages.data()) == 0) {
    resident = 0;
    for (unsigned char p : pages) resident += (p & 1) * page;
  }
  ::munmap(map, kFileSize);
  return resident;
}

// Writes the file to the disk and drops it from the page cache; false where
// the file system keeps its files in that cache (tmpfs).
bool evicted(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool dropped = ::fsync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  ::close(fd);
  return dropped && resident_bytes(path) == 0;
}

// The bytes of a 1 MiB file in the page cache after its first `length` bytes
// were read through `reader` as `keep_cached` says; none where no folder
// tried lets the file be dropped from the cache first (tmpfs keeps its files
// there).
std::optional<std::size_t> cached_after_read(BatchReader& reader, std::size_t length,
                                             bool keep_cached = true) {
  for (const std::filesystem::path& parent :
       {std::filesystem::temp_directory_path(), std::filesystem::current_path()}) {
    testing::ScopedTempDir dir(parent);
    std::filesystem::path file = dir.write("large", std::string(kFileSize, 'x'));
    if (!evicted(file)) continue;
    RootedPath path{file.string(), dir.path().string().size() + 1, {}};
    bool read = false;
    std::vector<std::byte> into(length);
    reader.read_files(
        1,
        [&](std::size_t) {
          return ReadJob{.path = &path,
                         .size = kFileSize,
                         .offset = 0,
                         .length = length,
                         .into = into.data(),
                         .keep_cached = keep_cached};
        },
        [&](std::size_t, const ReadDone& done) { read = done.ok; });
    EXPECT_TRUE(read) << reader.name();
    EXPECT_EQ(std::count(into.begin(), into.end(), std::byte{'x'}), static_cast<long>(length));
    return resident_bytes(file);
  }
  return std::nullopt;
}

TEST(read_ahead, a_sample_of_a_large_file_brings_in_only_the_sample) {
  // The kernel's first read-ahead of a file is four pages for a read of one.
  const std::size_t most = 2 * std::max(kSample, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  std::unique_ptr<BatchReader> plain = plain_batch_reader();
  std::unique_ptr<BatchReader> ring = make_batch_reader();
  for (BatchReader* reader : {plain.get(), ring.get()}) {
    std::optional<std::size_t> cached = cached_after_read(*reader, kSample);
    if (!cached) GTEST_SKIP() << "no folder here lets a file leave the page cache";
    EXPECT_LE(*cached, most) << reader->name();
  }
  if (std::string(ring->name()) != "io_uring") GTEST_SKIP() << "no io_uring here";
}

// Whether the kernel takes RWF_DONTCACHE for reads of files in `folder`.
bool reads_uncached_in(const std::filesystem::path& folder) {
  testing::ScopedTempDir dir(folder);
  std::filesystem::path file = dir.write("probe", "probe");
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  char byte = 0;
  iovec into{&byte, 1};
  bool taken = ::preadv2(fd, &into, 1, 0, kDontCache) == 1;
  ::close(fd);
  return taken;
}

TEST(read_ahead, a_read_that_need_not_stay_cached_leaves_no_page_behind) {
  std::unique_ptr<BatchReader> ring = make_batch_reader();
  if (std::string(ring->name()) != "io_uring") GTEST_SKIP() << "no io_uring here";
  if (!reads_uncached_in(std::filesystem::temp_directory_path())) {
    GTEST_SKIP() << "the kernel here keeps every page read in the cache";
  }
  std::optional<std::size_t> kept = cached_after_read(*ring, kFileSize, true);
  std::optional<std::size_t> left = cached_after_read(*ring, kFileSize, false);
  if (!kept || !left) GTEST_SKIP() << "no folder here lets a file leave the page cache";
  EXPECT_EQ(*kept, kFileSize);
  EXPECT_EQ(*left, 0u);
}

TEST(read_ahead, a_file_system_that_caches_every_read_still_has_its_files_read) {
  // tmpfs holds its files in the page cache itself and refuses RWF_DONTCACHE
  // (EOPNOTSUPP): each read is done again without it, as every later one is.
  const std::filesystem::path shm = "/dev/shm";
  if (!std::filesystem::is_directory(shm) || reads_uncached_in(shm)) {
    GTEST_SKIP() << "no file system here that refuses uncached reads";
  }
  std::unique_ptr<BatchReader> ring = make_batch_reader();
  testing::ScopedTempDir dir(shm);
  std::vector<std::string> contents = {"first", "second file", std::string(300, 'z')};
  std::vector<RootedPath> paths;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    std::filesystem::path file = dir.write("f" + std::to_string(i), contents[i]);
    paths.push_back(RootedPath{file.string(), dir.path().string().size() + 1, {}});
  }
  std::vector<std::string> read(contents.size());
  ring->read_files(
      contents.size(),
      [&](std::size_t i) {
        return ReadJob{.path = &paths[i],
                       .size = contents[i].size(),
                       .length = contents[i].size(),
                       .keep_cached = false};
      },
      [&](std::size_t i, const ReadDone& done) {
        if (done.ok)
          read[i].assign(reinterpret_cast<const char*>(done.bytes.data()), done.bytes.size());
      });
  EXPECT_EQ(read, contents) << ring->name();
}

}  // namespace
}  // namespace brelvanto
