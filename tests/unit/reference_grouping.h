// The grouping stage written as plainly as it can be, sharing nothing with the
// search but its MD5 provider: every candidate read whole with plain system
// calls and fingerprinted, then compared with the oldest of its fingerprint.
// The fast stage in src/search must give exactly what this gives.
#pragma once

#include <vector>

#include "common/types.h"
#include "search/census.h"

namespace brelvanto::testing {

Duplicates reference_find_duplicates(const SizeTable& sizes);

}  // namespace brelvanto::testing
