// The final word on whether two files hold the same content.
#pragma once

#include "common/types.h"

namespace brelvanto {

// True when `a` and `b` are two distinct regular files (links followed, and not
// two names of one file) of the same size whose contents match byte for byte.
// Their stamps at the comparison go to `stamp_a` and `stamp_b`. A file that
// cannot be opened or read makes the two different.
bool identical(const TreePath& a, const TreePath& b, FileStamp* stamp_a, FileStamp* stamp_b);

// True when `a` and `b` are regular files of the same size and equal bytes,
// two names of one file included; stamps and failures as for `identical`.
bool same_content(const TreePath& a, const TreePath& b, FileStamp* stamp_a, FileStamp* stamp_b);

}  // namespace brelvanto
