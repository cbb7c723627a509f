// Removing one name for good, and what that did to the file behind it.
#pragma once

#include <optional>

#include "common/native_file.h"

namespace brelvanto {

// The outcome of removing one name, for good or to the trash.
struct Removal {
  FileResult result;
  // False when the name was a symlink: its target is untouched.
  bool file_touched = false;
  // When the file lives on (under another hard link, or in the trash), its
  // stamp after the removal, whose status change time the removal moved.
  // Empty when the file is gone.
  std::optional<FileStamp> file_after;
};

// Deletes `name` in `folder` for good, but only while it is still the file of
// `expected` (a symlink's target stamp, for a symlink; the link itself is what
// goes). The check and the deletion reach the same file, never another one
// renamed onto the name between them: on Linux the name is renamed aside to a
// fresh hidden name and checked there before it is unlinked, on Windows the
// file is checked and deleted through one handle. A file that is not the
// checked one stays, and the result is `changed`.
Removal remove_for_good(const OpenFolder& folder, const NativePath& name,
                        const FileStamp& expected);

}  // namespace brelvanto
