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
// goes). The name is first renamed aside within the folder to a fresh hidden
// name, checked there to be the very file that was checked, and only then
// unlinked; a file that is not the checked one is renamed back and the result
// is `changed`.
Removal remove_for_good(const OpenFolder& folder, const NativePath& name,
                        const FileStamp& expected);

}  // namespace brelvanto
