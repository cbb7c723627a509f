// The pairwise byte comparison, for the one case the grouping cannot read
// side by side: a fingerprint shared by more files than may be open at once.
#pragma once

#include "common/types.h"

namespace brelvanto {

// True when `a` and `b` are regular files (links followed) of the same size
// and equal bytes, two names of one file included; their stamps at the
// comparison go to `stamp_a` and `stamp_b`. A file that cannot be opened or
// read makes the two different.
bool same_content(const RootedPath& a, const RootedPath& b, FileStamp* stamp_a, FileStamp* stamp_b);

}  // namespace brelvanto
