// Removing one extra copy: the checks that must hold just before it goes,
// and the record of what the pass has removed so far.
#pragma once

#include <map>
#include <optional>

#include "platform/native_file.h"
#include "disposal/removal.h"

namespace brelvanto {

// How copies are removed: for good, or to the trash.
enum class RemovalKind { for_good, to_trash };

// What this pass's own removals did to the files behind the names they
// removed. A later check must tell these traces from changes made by anyone
// else: removing one hard link moves the status change time of its twins, and
// removing a file leaves a symlink to it dangling.
class PassRemovals {
 public:
  // The stamp the file of `found` should have now: as it was found, or as
  // this pass's own removals left it.
  FileStamp stamp_now(const FileStamp& found) const;

  // True when this pass removed a name of the file of `found` from the tree.
  bool removed(const FileStamp& found) const;

  // Notes what a removal of a name of the file of `found` did to the file.
  void note(const FileStamp& found, const std::optional<FileStamp>& file_after);

 private:
  // By file: its stamp afterwards, empty once it is gone.
  std::map<FileIdentity, std::optional<FileStamp>> touched_;
};

// Removes `copy` as `how` says, only while both it and `kept` are still the
// very files that were compared (their stamps `copy_stamp` and `kept_stamp`,
// allowing for this pass's own removals, which go into `removals`). The kept
// file is never touched.
RemovalResult<> remove_copy(const RootedPath& copy, const FileStamp& copy_stamp,
                            const RootedPath& kept, const FileStamp& kept_stamp, RemovalKind how,
                            PassRemovals* removals);

}  // namespace brelvanto
