// The grouping stage: from buckets of equal size to groups of identical files.
#pragma once

#include "common/pass_observer.h"
#include "common/types.h"
#include "search/census.h"
#include "search/reading.h"

namespace brelvanto {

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
