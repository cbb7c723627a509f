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
Removal unlink_checked(int dir, const std::string& name, const CheckedEntry& entry) {
  Removal removal;
  // A file with other names lives on; its status change time moves with the
  // unlink, and the pass must know its new stamp to tell that from a change.
  NativeHandle survivor;
  if (!entry.is_link && entry.links > 1) {
    survivor = NativeHandle(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
  if (::unlinkat(dir, name.c_str(), 0) != 0) {
    removal.result = failure_from_errno(errno);
    return removal;
  }
  removal.file_touched = !entry.is_link;
  struct statx stx;
  if (survivor && ::statx(survivor.get(), "", AT_EMPTY_PATH, kStatxWanted, &stx) == 0 &&
      stx.stx_nlink > 0) {
    removal.file_after = stamp_of(stx);
  }
  return removal;
}

// Puts a file that was renamed aside back under its name; when the name was
// taken meanwhile, the result says where the file is.
void put_back(const OpenFolder& folder, const std::string& aside, const std::string& name,
              RemovalResult* result) {
  int dir = folder.handle();
  if (move_entry(dir, aside, dir, name) != 0) result->left_as = folder.path() + aside;
}

}  // namespace

Removal remove_for_good(const OpenFolder& folder, const NativePath& name,
                        const Expected& expected) {
  int dir = folder.handle();
  Removal removal;
  CheckedEntry entry;
  if (!check_entry(folder, name, expected, &entry, &removal.result)) return removal;

  std::string aside;
  int error = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    aside = hidden_name();
    if (move_entry(dir, name, dir, aside) == 0) break;
    error = errno;
    aside.clear();
    if (error != EEXIST) break;
  }
  if (aside.empty()) {
    // A folder too full for one more name: freeing space is what a full disk
    // needs most, so the checked name goes directly, checked once more.
    if ((error == ENOSPC || error == EDQUOT) &&
        is_checked_entry(dir, name, entry, expected.stamp)) {
      if (expected.kept_unchanged()) return unlink_checked(dir, name, entry);
      removal.result = {RemovalFailure::kept_changed};
      return removal;
    }
    removal.result = failure_from_errno(error);
    return removal;
  }
  test_pause("after-set-aside");
  if (!arrived_as_checked(dir, aside, entry, expected)) {
    removal.result = {FileFailure::changed};
  } else if (!expected.kept_unchanged()) {
    removal.result = {RemovalFailure::kept_changed};
  } else {
    removal = unlink_checked(dir, aside, entry);
  }
  if (!removal.result.ok()) put_back(folder, aside, name, &removal.result);
  return removal;
}

}  // namespace brelvanto
