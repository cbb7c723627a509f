// Linux only: what the removal and the trash check of a name just before they
// act on it, and again after they have moved it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/native_file.h"
#include "disposal/removal.h"

namespace brelvanto {

// The entry that was checked: the name itself, a symlink or a file.
struct CheckedEntry {
  FileIdentity identity;
  // The stamp its file held when checked (its link followed); nothing for a
  // symlink whose target is gone.
  FileStamp stamp;
  bool is_link = false;
  std::uint64_t links = 0;  // how many names the file has
  // On overlayfs, moving a file of a lower layer first copies it up into the
  // upper one: the same file to everyone, with a new birth time.
  bool moves_copy_up = false;
  // Whether its file system keeps change times (`keeps_change_times`).
  bool keeps_change_times = true;
  // Whether its file system may show another mount's files (`may_show_other_files`).
  bool may_be_a_view = true;
};

// The name itself, when `name` in `folder` is still what `terms` say: a
// name whose file (its link followed) has a stamp they allow, or a symlink
// whose target is gone where they let it go. This is the last check before
// the act: the test build's "before-removal" pause comes right after it.
RemovalResult<CheckedEntry> check_entry(const OpenFolder& folder, const NativePath& name,
                                        const RemovalTerms& terms);

// Whether the entry just moved to `name` in the folder `dir` may now go for
// good: it is the entry that was checked (the same inode and, for a file,
// the same size, modification time and, but where a move copies it up,
// birth time; not the status change time, which a rename may set), or, for
// a file, holds exactly the content of the kept file (see
// `RemovalTerms::kept`); the kept file is still the file that was compared;
// and, where either file system keeps no change time of its own
// (`keeps_change_times`), both still hold the same bytes, compared once
// more. The test build's "before-unlink" pause comes right after these
// checks.
RemovalResult<> check_moved(int dir, const NativePath& name, const CheckedEntry& entry,
                            const RemovalTerms& terms);

// True when the checked entry and its kept file are plainly two files, with
// no need to move the entry to show it: neither file system may show another
// mount's files (`may_show_other_files`), so two identities are two files.
bool plainly_two_files(const CheckedEntry& entry, const RemovalTerms& terms);

// Sixteen hexadecimal digits that no other name has, for all purposes.
std::string random_suffix();

// Renames `from` in `from_dir` to `to` in `to_dir`, never over an existing
// name (EEXIST when `to` is taken).
FileResult<> move_entry(int from_dir, const NativePath& from, int to_dir, const NativePath& to);

}  // namespace brelvanto
