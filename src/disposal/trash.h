// Moving one file to the platform's trash (the recycle bin on Windows), the
// only place the program touches it.
#pragma once

#include "common/native_file.h"

namespace brelvanto {

// Moves `filename` itself (a symlink as the link) to the trash, so that the
// user can restore it, without any window or question. Says whether the file
// went there; where no trash can take it, the file stays where it is.
FileResult deltorecyclebin(const NativePath& filename);

}  // namespace brelvanto
