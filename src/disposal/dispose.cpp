// Disposing of one extra copy. The kept file is checked first, by its path;
// then the copy's folder is opened from the root without following links, and
// everything after that is done relative to that folder by the platform's
// removal or trash, which check the copy once more just before they act.
#include "disposal/dispose.h"

#include "disposal/removal.h"
#include "disposal/trash.h"

namespace brelvanto {

FileStamp PassRemovals::expected(const FileStamp& found) const {
  auto it = touched_.find(found.identity());
  if (it == touched_.end() || !it->second) return found;
  return *it->second;
}

bool PassRemovals::removed(const FileStamp& found) const {
  return touched_.contains(found.identity());
}

void PassRemovals::note(const FileStamp& found, const std::optional<FileStamp>& file_after) {
  touched_[found.identity()] = file_after;
}

RemovalResult dispose_of(const RootedPath& copy, const FileStamp& copy_stamp,
                         const RootedPath& kept, const FileStamp& kept_stamp, Disposal how,
                         PassRemovals* removals) {
  FileResult why;
  std::optional<FileStamp> kept_now = stamp_beneath(kept, &why);
  // A way into the tree that now leads elsewhere is the truer reason.
  if (!kept_now && why.failure == FileFailure::left_tree) return why;
  if (!kept_now || *kept_now != removals->expected(kept_stamp)) {
    return RemovalFailure::kept_changed;
  }
  NativePath name;
  std::optional<OpenFolder> folder = open_folder_of(copy, &name, &why);
  if (!folder) return why;
  FileStamp expected = removals->expected(copy_stamp);
  Removal removal = how == Disposal::remove ? remove_for_good(*folder, name, expected)
                                            : deltorecyclebin(*folder, name, expected);
  if (removal.result.ok() && removal.file_touched) {
    removals->note(copy_stamp, removal.file_after);
  }
  // A symlink whose target this pass removed as an earlier copy of the group.
  bool target_gone =
      removal.result.is(FileFailure::target_missing) || removal.result.is(FileFailure::missing);
  if (target_gone && removals->removed(copy_stamp)) return RemovalFailure::target_removed;
  return removal.result;
}

}  // namespace brelvanto
