// What the platforms' file access says the same way.
#include "platform/native_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/interrupts.h"

namespace brelvanto {

bool same_bytes(FileReader& a, FileReader& b, std::uint64_t size) {
  constexpr std::size_t kBlock = std::size_t{128} << 10;
  std::vector<std::byte> mine(kBlock), theirs(kBlock);
  for (std::uint64_t offset = 0; offset < size; offset += kBlock) {
    // Asked before each block, so a held interrupt waits for no more than one 128 KiB block from
    // each file.
    if (stop_asked()) return false;
    // The last block may be shorter: a size of 300000 gives offsets 0, 131072 and 262144, the last
    // asking for 37856 bytes.
    auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - offset));
    std::span<std::byte> block_a(mine.data(), wanted), block_b(theirs.data(), wanted);
    FileResult<std::size_t> got_a = read_full_at(a, block_a, offset);
    FileResult<std::size_t> got_b = read_full_at(b, block_b, offset);
    // The counts are checked before the compare, since after a short read the buffers' tails still
    // hold older bytes.
    if (!got_a || !got_b || *got_a != wanted || *got_b != wanted ||
        std::memcmp(block_a.data(), block_b.data(), wanted) != 0) {
      return false;
    }
  }
  return true;
}

FileResult<FileStamp> stamp_beneath(const RootedPath& file) {
  FileResult<PlacedName> place = open_folder_of(file);
  if (!place) return std::unexpected(place.error());
  // The folder stays open in `place` until the stamp is taken.
  return stamp_in(place->folder, place->name);
}

}  // namespace brelvanto
