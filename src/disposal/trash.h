// Moving one file to the platform's trash (the recycle bin on Windows), the
// only place the program touches it.
#pragma once

#include "platform/native_file.h"
#include "disposal/removal.h"

namespace brelvanto {

// Moves `name` in `folder` itself (a symlink as the link) to the trash, so that
// the user can restore it, without any window or question, but only while it
// is still what `terms` say. Says whether the file went there; where no
// trash can take it, the file stays where it is and is never deleted instead.
RemovalResult<Removal> deltorecyclebin(const OpenFolder& folder, const NativePath& name,
                                       const RemovalTerms& terms);

}  // namespace brelvanto
