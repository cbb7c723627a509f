// Windows only: the check of an extra copy that the removal and the recycle
// bin both make, on the very handle they then act on.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// True when the volume keeps no status change time for its files: FAT,
// FAT32 and exFAT (`file_system`, as the volume names it), or any whose
// file gave `change_time_ns` 0. There a same-size rewrite within one step of
// the write time (2 seconds on FAT) leaves the stamp as it was.
bool lacks_change_time(std::wstring_view file_system, std::int64_t change_time_ns);

// Where the copy's volume keeps no change time, its stamp cannot tell that it
// or the kept file was rewritten since the comparison: their content is
// compared once more, the copy read through a handle found to be the checked
// file. Fails as `changed` for a copy that differs or cannot be read, as
// `kept_changed` for a kept file that cannot; elsewhere, and for a symlink,
// whose target stays, succeeds at once.
RemovalResult<> still_identical(const CheckedCopy& copy, const std::wstring& path,
                                const Expected& expected);

}  // namespace brelvanto
