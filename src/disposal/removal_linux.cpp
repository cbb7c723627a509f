// Deleting for good on Linux, relative to the folder that was checked. A name
// checked and then unlinked leaves a gap in which another file can be renamed
// onto it, and would then be deleted in its place; so would a file renamed
// onto any name the copy is moved to in a folder others can write in. So the
// copy is first moved, under its own name, into a fresh folder of its own
// (`.brelvanto-removing-…`, mode 0700, made in the copy's folder and held
// open), where nobody else can put a file; it is checked there, the kept file
// once more, and only then is it unlinked through that folder's descriptor
// and the empty folder removed. A file that turns out not to be the one goes
// back under its name (or, when someone took the name meanwhile, stays in its
// folder, and the failure line says where). Interrupts are held by the
// caller, so nothing else leaves a file set aside. Where no such folder can
// be made (a full disk), the checked copy is unlinked under its own name,
// after one more check, only in a folder nobody else can write in; elsewhere
// it stays.
#include "disposal/removal.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files_linux.h"
#include "platform/seam.h"
#include "disposal/checked_entry_linux.h"

namespace brelvanto {
namespace {

// Unlinks `name` in `dir`, the checked entry, and tells what became of its file.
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

// True when nobody but this process's user can add, rename or remove names in
// the open folder `dir`: it is the user's own and neither its group nor
// others may write in it.
bool only_mine(int dir) {
  struct stat st;
  return ::fstat(dir, &st) == 0 && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A folder made for one copy in the copy's folder, held open.
struct AsideFolder {
  NativeHandle handle;
  std::string name;  // in the copy's folder
};

// Makes a fresh folder of mode 0700 in `dir` and opens it, never through a
// symlink; it must be the user's own, so that no other user can have put
// another in its place between the two.
FileResult<AsideFolder> make_aside_folder(int dir) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = std::string(kAsidePrefix) + random_suffix();
    if (::mkdirat(dir, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(error_from_errno(errno));
    }
    NativeHandle folder(::openat(dir, name.c_str(), kFolderFlags));
    struct stat st;
    if (!folder || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid()) {
      return file_failed(FileFailure::changed);
    }
    return AsideFolder{std::move(folder), std::move(name)};
  }
  return std::unexpected(error_from_errno(EEXIST));
}

// Removes the folder made for a copy once it is empty, while the name in
// `dir` is still that folder: someone may have moved it meanwhile.
void remove_aside_folder(int dir, const AsideFolder& aside) {
  struct stat mine, there;
  if (::fstat(aside.handle.get(), &mine) == 0 &&
      ::fstatat(dir, aside.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      identity_of(mine) == identity_of(there)) {
    ::unlinkat(dir, aside.name.c_str(), AT_REMOVEDIR);
  }
}

// Where no folder can be made for the copy: unlinks it under its own name,
// checked once more, but only where nobody else could have put another file
// there since, and where the copy and its kept file are plainly two files
// (`plainly_two_files`): only a move could show that a view of the kept
// file's folder is not the kept file itself. Elsewhere it stays, for `why`.
RemovalResult<Removal> unlink_in_place(const OpenFolder& folder, const NativePath& name,
                                       const CheckedEntry& entry, const RemovalTerms& terms,
                                       FileError why) {
  int dir = folder.handle();
  if (!only_mine(dir) || !plainly_two_files(entry, terms)) return removal_failed(why);
  if (RemovalResult<> checked = check_moved(dir, name, entry, terms); !checked) {
    return std::unexpected(checked.error());
  }
  return unlink_checked(dir, name, entry);
}

}  // namespace

RemovalResult<Removal> remove_for_good(const OpenFolder& folder, const NativePath& name,
                                       const RemovalTerms& terms) {
  int dir = folder.handle();
  RemovalResult<CheckedEntry> entry = check_entry(folder, name, terms);
  if (!entry) return std::unexpected(entry.error());

  FileResult<AsideFolder> aside = make_aside_folder(dir);
  // A disk too full for one more folder: freeing space is what it needs most.
  if (!aside && aside.error().kind == FileFailure::no_space) {
    return unlink_in_place(folder, name, *entry, terms, aside.error());
  }
  if (!aside) return removal_failed(aside.error());
  if (FileResult<> moved = move_entry(dir, name, aside->handle.get(), name); !moved) {
    remove_aside_folder(dir, *aside);
    return removal_failed(moved.error());
  }
  test_pause("after-set-aside");
  int held = aside->handle.get();
  RemovalResult<> checked = check_moved(held, name, *entry, terms);
  RemovalResult<Removal> removal =
      checked ? unlink_checked(held, name, *entry) : std::unexpected(checked.error());
  // A file that stays goes back under its name; when the name was taken
  // meanwhile, the failure says where the file is.
  if (!removal && !move_entry(held, name, dir, name)) {
    removal.error().left_as = folder.path() + aside->name + "/" + name;
    return removal;
  }
  remove_aside_folder(dir, *aside);
  return removal;
}

}  // namespace brelvanto
