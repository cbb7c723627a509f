// The pairwise byte comparison, for the one case the grouping cannot read
// side by side: a fingerprint shared by more files than may be open at once.
#pragma once

#include <optional>

#include "common/types.h"
#include "platform/native_file.h"

namespace brelvanto {

// The stamps two files had when they were compared.
struct ComparedStamps {
  FileStamp a;
  FileStamp b;
};

// Whether `a` and `b` are regular files (links followed) of the same size
// and equal bytes, two names of one file included: their stamps when they
// are, nothing when they are not (a file that cannot be read to its end
// holds other bytes). Fails when either cannot be opened.
FileResult<std::optional<ComparedStamps>> same_content(const RootedPath& a, const RootedPath& b);

}  // namespace brelvanto
