// What a sample brings into memory: the piece it asks for, not the kernel's
// read-ahead beyond it. Sampling the head of many large files would otherwise
// have the disk deliver several times the bytes the samples need.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

// The bytes of a 1 MiB file in the page cache after its first 4 KiB were
// read through `reader`; none where no folder tried lets the file be dropped
// from the cache first (tmpfs keeps its files there).
std::optional<std::size_t> cached_after_sample(BatchReader& reader) {
  for (const std::filesystem::path& parent :
       {std::filesystem::temp_directory_path(), std::filesystem::current_path()}) {
    testing::ScopedTempDir dir(parent);
    std::filesystem::path file = dir.write("large", std::string(kFileSize, 'x'));
    if (!evicted(file)) continue;
    RootedPath path{file.string(), dir.path().string().size() + 1, {}};
    bool read = false;
    reader.read_files(
        1,
        [&](std::size_t) {
          return ReadJob{.path = &path, .size = kFileSize, .offset = 0, .length = kSample};
        },
        [&](std::size_t, const ReadDone& done) { read = done.ok; });
    EXPECT_TRUE(read) << reader.name();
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
    std::optional<std::size_t> cached = cached_after_sample(*reader);
    if (!cached) GTEST_SKIP() << "no folder here lets a file leave the page cache";
    EXPECT_LE(*cached, most) << reader->name();
  }
  if (std::string(ring->name()) != "io_uring") GTEST_SKIP() << "no io_uring here";
}

}  // namespace
}  // namespace brelvanto
