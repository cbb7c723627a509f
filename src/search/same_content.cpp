// Byte-for-byte comparison in fixed blocks, stopping at the first difference.
#include "search/same_content.h"

#include <cstring>
#include <vector>

#include "platform/native_file.h"

namespace brelvanto {

constexpr std::size_t kBlockSize = std::size_t{64} << 10;

// The stamps are written only once both files are open; if either open fails, the caller's values
// stay as they were.
bool same_content(const RootedPath& a, const RootedPath& b, FileStamp* stamp_a,
                  FileStamp* stamp_b) {
  FileResult<FileReader> file_a = FileReader::open(a);
  if (!file_a) return false;
  FileResult<FileReader> file_b = FileReader::open(b);
  if (!file_b) return false;
  *stamp_a = file_a->stamp();
  *stamp_b = file_b->stamp();
  if (same_file(*stamp_a, *stamp_b)) return true;
  if (stamp_a->size != stamp_b->size) return false;

  // Each thread keeps one pair of blocks between calls, so bytes past the count just read may be
  // left from earlier reads.
  static thread_local std::vector<std::byte> block_a(kBlockSize), block_b(kBlockSize);
  for (std::uint64_t offset = 0;; offset += kBlockSize) {
    FileResult<std::size_t> got_a = read_full_at(*file_a, block_a, offset);
    FileResult<std::size_t> got_b = read_full_at(*file_b, block_b, offset);
    if (!got_a || !got_b || *got_a != *got_b) return false;
    // Both ended together with no difference found: two equal 100 KiB files give 64 KiB, then 36
    // KiB, then nothing at offset 128 KiB.
    if (*got_a == 0) return true;
    if (std::memcmp(block_a.data(), block_b.data(), *got_a) != 0) return false;
  }
}

}  // namespace brelvanto
