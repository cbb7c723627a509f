// Removing one extra copy, in named steps: the kept file is checked; the
// terms the copy must meet are settled from what this pass has removed so
// far; the copy's folder is opened from the root without following links,
// and the platform's removal or trash, working relative to that folder,
// checks the copy once more just before it acts, and the kept file once
// more at the last moment; last, a failure is told in the words that say
// what happened (a kept file that moved with the copy is the copy itself,
// seen through another path).
#include "disposal/remove_copy.h"

#include <optional>
#include <utility>

#include "disposal/removal.h"
#include "disposal/trash.h"

namespace brelvanto {

namespace {

// Why the kept file is not known to be the one compared, for the file error
// `error` met on the way to it: a way into the tree that now leads elsewhere,
// or a want of descriptors to look, is the truer reason.
std::unexpected<RemovalError> kept_not_known(const FileError& error) {
  if (error.kind == FileFailure::left_tree || short_of_descriptors(error)) {
    return removal_failed(error);
  }
  return removal_failed(RemovalFailure::kept_changed);
}

}  // namespace

RemovalResult<> KeptFile::unchanged() const {
  FileResult<FileStamp> now = stamp_beneath(path_);
  if (!now) return kept_not_known(now.error());
  if (*now != stamp_) return removal_failed(RemovalFailure::kept_changed);
  return {};
}

RemovalResult<FileReader> KeptFile::open() const {
  FileResult<PlacedName> place = open_folder_of(path_);
  if (!place) return kept_not_known(place.error());
  FileResult<FileReader> file = open_in(place->folder, place->name);
  if (!file) return kept_not_known(file.error());
  if (file->stamp().identity() != stamp_.identity()) {
    return removal_failed(RemovalFailure::kept_changed);
  }
  return std::move(*file);
}

// A file whose identity is not known cannot be told from the others: what
// the pass did to it is not kept, and it is expected as it was found.
FileStamp PassRemovals::stamp_now(const FileStamp& found) const {
  auto it = touched_.find(found.identity());
  if (it == touched_.end() || !it->second) return found;
  return *it->second;
}

bool PassRemovals::removed(const FileStamp& found) const {
  return touched_.contains(found.identity());
}

void PassRemovals::note(const FileStamp& found, const std::optional<FileStamp>& file_after) {
  if (found.identity().known()) touched_[found.identity()] = file_after;
}

namespace {

// What `copy_stamp`'s name may stand for when its removal acts, with
// `removals` the pass's removals so far.
RemovalTerms terms_for(const FileStamp& copy_stamp, const PassRemovals& removals,
                       const KeptFile& kept) {
  std::optional<FileStamp> found;
  if (removals.removed(copy_stamp)) found = copy_stamp;
  return RemovalTerms{
      .stamp = removals.stamp_now(copy_stamp), .found_before_own_removal = found, .kept = kept};
}

// True when `copy`, back under its name after its removal was undone because
// its kept file had changed, and `kept` are one file seen through two paths
// (a FUSE view such as bindfs of a folder beside the folder itself, each
// with a device of its own): moving the copy moved the kept file too. The
// kept file is then as it was found again, but for its status change time,
// which the moves may have set: to the very nanosecond of the copy's.
bool one_file_seen_twice(const RootedPath& copy, const KeptFile& kept) {
  const FileStamp& was = kept.stamp();
  FileResult<FileStamp> kept_now = stamp_beneath(kept.path());
  FileResult<FileStamp> copy_now = stamp_beneath(copy);
  if (!kept_now || !copy_now || kept_now->ctime_ns != copy_now->ctime_ns) return false;
  FileStamp but_change_time = *kept_now;
  but_change_time.ctime_ns = was.ctime_ns;
  return but_change_time == was;
}

// The failure of `copy`'s removal in the words that say what happened, given
// the platform's `error` and the `terms` it was held to.
RemovalError what_happened(RemovalError error, const RootedPath& copy, const RemovalTerms& terms) {
  // The name gone, after this pass removed its file: the same file was
  // reached through another path (a bind mount).
  if (terms.found_before_own_removal && error.is(FileFailure::missing)) {
    return RemovalError(RemovalFailure::removed_elsewhere);
  }
  if (error.is(RemovalFailure::kept_changed) && error.left_as.empty() &&
      one_file_seen_twice(copy, terms.kept)) {
    return RemovalError(RemovalFailure::same_file);
  }
  return error;
}

}  // namespace

RemovalResult<> remove_copy(const RootedPath& copy, const FileStamp& copy_stamp,
                            const RootedPath& kept, const FileStamp& kept_stamp, RemovalKind how,
                            PassRemovals* removals) {
  KeptFile kept_file(kept, removals->stamp_now(kept_stamp));
  if (RemovalResult<> unchanged = kept_file.unchanged(); !unchanged) return unchanged;
  RemovalTerms terms = terms_for(copy_stamp, *removals, kept_file);
  FileResult<PlacedName> place = open_folder_of(copy);
  if (!place) return removal_failed(place.error());
  RemovalResult<Removal> removal = how == RemovalKind::for_good
                                       ? remove_for_good(place->folder, place->name, terms)
                                       : deltorecyclebin(place->folder, place->name, terms);
  if (!removal) {
    return std::unexpected(what_happened(std::move(removal.error()), copy, terms));
  }
  if (removal->file_touched) removals->note(copy_stamp, removal->file_after);
  return {};
}

}  // namespace brelvanto
