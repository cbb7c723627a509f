// Deleting for good on Linux, relative to the folder that was checked. A name
// checked and then unlinked leaves a gap in which another file can be renamed
// onto it, and would then be deleted in its place. So the name is first
// renamed aside, within the same folder, to a fresh hidden name that nothing
// else uses; the file under that name is checked to be the one that was
// checked, and only then is the hidden name unlinked. A file that turns out
// not to be the one goes back under its name (or, when someone took the name
// meanwhile, stays under the hidden one, and the failure line says so).
// Interrupts are held by the caller, so nothing else leaves a file under a
// hidden name. A folder too full to hold one more name (a full disk) has its
// checked copy unlinked directly after one more check. The kept file is
// looked at once more while the copy is aside, just before the unlink.
#include "disposal/removal.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files_linux.h"
#include "platform/seam.h"
#include "disposal/checked_entry_linux.h"

namespace brelvanto {
namespace {

// A hidden name that is, for all purposes, new in the folder.
std::string hidden_name() { return std::string(kAsidePrefix) + random_suffix(); }

// Unlinks `name`, the checked entry, and tells what became of its file.
RemovalResult<Removal> unlink_checked(int dir, const std::string& name, const CheckedEntry& entry) {
  // A file with other names lives on; its status change time moves with the
  // unlink, and the pass must know its new stamp to tell that from a change.
  NativeHandle survivor;
  if (!entry.is_link && entry.links > 1) {
    survivor = NativeHandle(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
  if (::unlinkat(dir, name.c_str(), 0) != 0) return removal_failed(error_from_errno(errno));
  Removal removal;
  removal.file_touched = !entry.is_link;
  struct statx stx;
  if (survivor && ::statx(survivor.get(), "", AT_EMPTY_PATH, kStatxWanted, &stx) == 0 &&
      stx.stx_nlink > 0) {
    removal.file_after = stamp_of(stx);
  }
  return removal;
}

// Renames `name` aside to a fresh hidden name in the same folder: that name.
FileResult<std::string> set_aside(int dir, const NativePath& name) {
  FileResult<> moved;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string aside = hidden_name();
    moved = move_entry(dir, name, dir, aside);
    if (moved) return aside;
    if (moved.error().code != EEXIST) break;
  }
  return std::unexpected(moved.error());
}

// Unlinks the copy set aside as `aside` once it shows to be the checked
// entry, and the kept file is still the compared one.
RemovalResult<Removal> unlink_aside(int dir, const std::string& aside, const CheckedEntry& entry,
                                    const Expected& expected) {
  if (!arrived_as_checked(dir, aside, entry, expected)) {
    return removal_failed(FileError{FileFailure::changed});
  }
  if (!expected.kept_unchanged()) return removal_failed(RemovalFailure::kept_changed);
  return unlink_checked(dir, aside, entry);
}

}  // namespace

RemovalResult<Removal> remove_for_good(const OpenFolder& folder, const NativePath& name,
                                       const Expected& expected) {
  int dir = folder.handle();
  RemovalResult<CheckedEntry> entry = check_entry(folder, name, expected);
  if (!entry) return std::unexpected(entry.error());

  FileResult<std::string> aside = set_aside(dir, name);
  if (!aside) {
    // A folder too full for one more name: freeing space is what a full disk
    // needs most, so the checked name goes directly, checked once more.
    long error = aside.error().code;
    if ((error == ENOSPC || error == EDQUOT) &&
        is_checked_entry(dir, name, *entry, expected.stamp)) {
      if (!expected.kept_unchanged()) return removal_failed(RemovalFailure::kept_changed);
      return unlink_checked(dir, name, *entry);
    }
    return removal_failed(aside.error());
  }
  test_pause("after-set-aside");
  RemovalResult<Removal> removal = unlink_aside(dir, *aside, *entry, expected);
  // A file that stays goes back under its name; when the name was taken
  // meanwhile, the failure says where the file is.
  if (!removal && !move_entry(dir, *aside, dir, name)) {
    removal.error().left_as = folder.path() + *aside;
  }
  return removal;
}

}  // namespace brelvanto
