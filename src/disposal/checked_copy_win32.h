// Windows only: the check of an extra copy that the removal and the recycle
// bin both make, on the very handle they then act on.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/files_win32.h"
#include "platform/native_file.h"
#include "disposal/removal.h"

namespace brelvanto {

// An extra copy opened as itself, and found to be the copy that was compared.
struct CheckedCopy {
  NativeHandle handle;  // the name itself: a symlink as the link
  bool is_link = false;
  HandleFacts facts;  // of the link itself, for a symlink
};

// Opens `name` in `folder` without following a symlink, with `access` besides
// FILE_READ_ATTRIBUTES, and checks on that very handle that it is the file of
// `expected`, field for field; a symlink is checked by its target instead
// (`target_missing` when that is gone), or, where `expected` is a dangling
// link, found to be a link whose target is gone. A file that is not the one
// fails as `changed`.
FileResult<CheckedCopy> open_checked_copy(const OpenFolder& folder, const NativePath& name,
                                          const Expected& expected, DWORD access);

}  // namespace brelvanto
