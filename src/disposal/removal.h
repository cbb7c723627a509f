// Removing one name for good, and what that did to the file behind it.
#pragma once

#include <expected>
#include <optional>
#include <variant>

#include "platform/native_file.h"

namespace brelvanto {

// Why a removal did not happen, where no file operation failed.
enum class RemovalFailure {
  kept_changed,       // the group's kept file is gone or changed
  removed_elsewhere,  // the same file was just removed by this pass through another path
  no_trash,           // no trash on the file's file system can take it
  trash_unavailable,  // the trash folder could not be made or opened
  unknown_location,   // the file's real path, for its trash record, cannot be told
  destroyed,          // the platform deleted the file for good instead of recycling it
  other_recycled,     // the bin received another file that had taken the name; the copy
                      // itself was moved away by someone else
  streams_differ,     // the copy's named streams are not the kept file's (Windows)
  stopped,            // an interrupt came while the copy was being compared once more
  same_file,          // moving the copy moved the kept file too: they are one file seen
                      // through two paths (a FUSE view of a folder, such as bindfs)
  several_files,      // the name stands for files in several branches of a union file
                      // system (mergerfs), all of which its removal would remove
};

// Why a removal did not happen: a file operation that failed, or a reason
// only removals have.
struct RemovalError {
  explicit RemovalError(FileError file) : reason(file) {}
  explicit RemovalError(RemovalFailure failure) : reason(failure) {}

  // True when the reason is the file operation's failure `kind`.
  bool is(FileFailure kind) const {
    const FileError* file = std::get_if<FileError>(&reason);
    return file != nullptr && file->kind == kind;
  }
  // True when the reason is `failure`.
  bool is(RemovalFailure failure) const {
    const RemovalFailure* own = std::get_if<RemovalFailure>(&reason);
    return own != nullptr && *own == failure;
  }

  std::variant<FileError, RemovalFailure> reason;
  // Where the file now is, when a removal that was undone could not put it
  // back under its own name (someone took the name meanwhile).
  NativePath left_as;
};

// What a removal returns: its value, or why it did not happen.
template <typename T = void>
using RemovalResult = std::expected<T, RemovalError>;

// The failure of a removal, ready to return.
inline std::unexpected<RemovalError> removal_failed(FileError file) {
  return std::unexpected(RemovalError(file));
}
inline std::unexpected<RemovalError> removal_failed(RemovalFailure failure) {
  return std::unexpected(RemovalError(failure));
}

// What removing one name did to the file behind it.
struct Removal {
  // False when the name was a symlink: its target is untouched.
  bool file_touched = false;
  // When the file lives on (under another hard link, or in the trash), its
  // stamp after the removal, whose status change time the removal moved.
  // Empty when the file is gone.
  std::optional<FileStamp> file_after;
};

// The file a group keeps, as the removal of one of its copies looks at it:
// each look reaches it afresh from the root, one folder at a time without
// following a symlink (`open_folder_of`), as the copy is reached.
class KeptFile {
 public:
  // `path` must hold the file of stamp `stamp` for as long as this lives.
  KeptFile(const RootedPath& path, const FileStamp& stamp) : path_(path), stamp_(stamp) {}

  const RootedPath& path() const { return path_; }
  // The stamp it must still have.
  const FileStamp& stamp() const { return stamp_; }

  // Nothing while the file is still the one that was compared, else why
  // not: `kept_changed`, or what kept it from being looked at where that
  // says more (a folder on its way now a symlink, a want of descriptors).
  RemovalResult<> unchanged() const;

  // The file opened for reading, while it is the one that was compared (the
  // same file, whatever its times say), for a comparison of its bytes with a
  // copy's. Fails as `unchanged` does.
  RemovalResult<FileReader> open() const;

 private:
  const RootedPath& path_;
  FileStamp stamp_;
};

// What a removal may act on, and what must still hold when it acts.
struct RemovalTerms {
  // The stamp of the file behind the name (a symlink's target, for a symlink;
  // the link itself is what goes).
  FileStamp stamp;
  // Set when this pass has already removed another name of the same file:
  // the stamp the file was found with. The name may then also stand for the
  // file as it was found in all but its status change time, which that
  // removal moved and which a file system may tell late or not at all (FUSE
  // keeps a file's status for a while; overlayfs, copying the other name up,
  // left this one as it was). And a symlink whose target that removal took
  // now dangles, and goes too, as the copy it was.
  std::optional<FileStamp> found_before_own_removal;
  // The group's kept file: looked at once more at the last moment, once the
  // copy is out of the way and before it is gone for good (a copy whose kept
  // file is not the one compared goes back). Where a file system gives a
  // file it moves another identity or other times (overlayfs copying up a
  // hard-linked file, fusefat stamping a rename as a write), a moved copy
  // whose content is the kept file's, byte for byte, is taken for the
  // checked one: removing it loses nothing.
  const KeptFile& kept;
};

// True when `now`, the stamp of the file behind the name, is one that
// `terms` allow.
inline bool stamp_holds(FileStamp now, const RemovalTerms& terms) {
  if (now == terms.stamp) return true;
  if (!terms.found_before_own_removal) return false;
  now.ctime_ns = terms.found_before_own_removal->ctime_ns;
  return now == *terms.found_before_own_removal;
}

// True when the name may be a symlink whose target is gone (see
// `RemovalTerms::found_before_own_removal`).
inline bool dangling_link_may_go(const RemovalTerms& terms) {
  return terms.found_before_own_removal.has_value();
}

// Deletes `name` in `folder` for good, but only while it is still what
// `terms` say. The check and the deletion reach the same file, never
// another one renamed onto the name between them: on Linux the name is
// renamed aside to a fresh hidden name and checked there before it is
// unlinked, on Windows the file is checked and deleted through one handle. A
// file that is not the checked one stays, and the result is `changed`.
RemovalResult<Removal> remove_for_good(const OpenFolder& folder, const NativePath& name,
                                       const RemovalTerms& terms);

}  // namespace brelvanto
