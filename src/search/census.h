// The size census: the first, metadata-only stage of a search pass.
#pragma once

#include <cstdint>
#include <vector>

#include "common/pass_observer.h"
#include "common/types.h"
#include "search/reading.h"

namespace brelvanto {

// All the files of one size, in the order the walk met them.
struct SizeBucket {
  std::uint64_t size = 0;
  std::vector<PackedPath> files;
};

// `sizes`: buckets in the order their first file was met. After the census it
// holds no size 0 and no bucket of a single file.
struct SizeTable {
  PrefixTable folders;
  std::vector<SizeBucket> buckets;
};

// Walks each root in order into one table, then drops empty files and sizes
// that only one file has: neither can have a duplicate. The files' sizes are
// taken through `reader`, the one the pass reads with afterwards. `observer`
// hears the count at every folder.
SizeTable take_census(const std::vector<NativePath>& roots, BatchReader& reader,
                      PassObserver& observer);

}  // namespace brelvanto
