// How the plain grouping reads a candidate whole, one source per platform:
// plain system calls, links followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/types.h"

namespace brelvanto::testing {

// One file of a bucket, read whole.
struct Candidate {
  std::size_t place = 0;  // in the bucket: the walk's order
  std::string bytes;
  FileStamp stamp;
  std::int64_t created_ns = 0;
};

// The file at `path` read whole with its stamp and creation time; empty where
// it cannot be opened or read, is not a regular file, or is not `size` bytes.
std::optional<Candidate> read_whole(const NativePath& path, std::uint64_t size, std::size_t place);

}  // namespace brelvanto::testing
