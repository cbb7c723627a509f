// The grouping stage: from buckets of equal size to groups of identical files.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "common/pass_observer.h"
#include "common/types.h"
#include "search/census.h"
#include "search/reading.h"

namespace brelvanto {

// Splits the items 0..count-1 of a list in keeping order into groups: the
// first remaining item gathers every later remaining item that `same(first,
// other)` accepts, those leave the list, and so on until it is empty. Groups
// of a single item are dropped. Every item is compared with a group's first
// member only.
std::vector<std::vector<std::size_t>> split_by_first(
    std::size_t count, const std::function<bool(std::size_t first, std::size_t other)>& same);

// `duplicates`: the groups that fingerprinting each bucket's files with MD5,
// ordering those of one size and fingerprint by creation time (oldest first,
// ties in walk order) and confirming them byte for byte would give. Groups come
// bucket by bucket, fingerprints in the order first met, and within one
// fingerprint in the order of their first members. A file that cannot be read
// takes no further part. (grouping.cpp says how it gets there, and the one
// licence it takes.) Consumes the census. `observer` hears how many of the
// files and bytes of the census have been dealt with.
Duplicates find_duplicates(SizeTable sizes, BatchReader& reader, PassObserver& observer);

}  // namespace brelvanto
