// The names of the folders where desktops, Windows, macOS and file servers
// keep what was thrown away, and where file systems and servers keep
// snapshots, wherever such a folder stands: in a copy of a home folder, on a
// backup disk, on a Windows drive or a share mounted elsewhere, or at the top
// of the tree. The search enters none of them: what lies there was thrown
// away, or is a copy that goes when its snapshot does.
#pragma once

#include <array>
#include <string_view>

namespace brelvanto {

enum class TrashFolderName {
  no,        // an ordinary folder
  yes,       // a trash or a snapshot folder by its name alone
  if_halves  // a trash when it holds both `files` and `info`
};

// The names matched whatever their case. Windows' own recycle bins, whose
// case Windows ignores; and the trash of macOS (`.Trashes`), Synology
// (`#recycle`), QNAP (`@Recycle`) and Samba's recycle module (`.recycle`), and
// the snapshots of snapper (`.snapshots`), ZFS (`.zfs`), Synology
// (`#snapshot`), QNAP (`@Recently-Snapshot`) and NetApp (`.snapshot`,
// `~snapshot`). These come from case-sensitive systems, but reach a search
// through shares and copies that need not keep their case, and their leading
// mark sets them apart from ordinary folders: a folder passed over in another
// case can only hide a copy, while a trash searched can cost a live file.
inline constexpr std::array<std::string_view, 7> kTrashNamesInAnyCase = {
    "$Recycle.Bin", "RECYCLER", "RECYCLED", ".Trashes", "#recycle", "@Recycle", ".recycle"};
inline constexpr std::array<std::string_view, 6> kSnapshotNamesInAnyCase = {
    ".snapshots", ".zfs", "#snapshot", "@Recently-Snapshot", ".snapshot", "~snapshot"};

// True when `name` is `ascii` but for the case of ASCII letters.
template <typename Char>
bool equal_ignoring_case(std::basic_string_view<Char> name, std::string_view ascii) {
  auto upper = [](long c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
  if (name.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    if (upper(static_cast<long>(name[i])) != upper(ascii[i])) return false;
  }
  return true;
}

// True when `name` is one of the snapshot folders above, whatever its case.
template <typename Char>
bool is_snapshot_folder_name(std::basic_string_view<Char> name) {
  for (std::string_view known : kSnapshotNamesInAnyCase) {
    if (equal_ignoring_case(name, known)) return true;
  }
  return false;
}

// What the name of a folder says of it: `.Trash` (which holds per-user
// trashes) and `.Trash-*` (a user's trash on a file system of its own), in
// this case only, as the freedesktop.org trash names them, and the names
// above in any case, are trash folders; `Trash` is one when it has the
// freedesktop.org layout, as the home trash in `.local/share/Trash` has.
template <typename Char>
TrashFolderName trash_folder_name(std::basic_string_view<Char> name) {
  auto starts_with = [&](std::string_view ascii) {
    if (name.size() < ascii.size()) return false;
    for (std::size_t i = 0; i < ascii.size(); ++i) {
      if (name[i] != static_cast<Char>(ascii[i])) return false;
    }
    return true;
  };
  if ((starts_with(".Trash") && name.size() == 6) || starts_with(".Trash-")) {
    return TrashFolderName::yes;
  }
  for (std::string_view known : kTrashNamesInAnyCase) {
    if (equal_ignoring_case(name, known)) return TrashFolderName::yes;
  }
  if (is_snapshot_folder_name(name)) return TrashFolderName::yes;
  if (name.size() == 5 && starts_with("Trash")) return TrashFolderName::if_halves;
  return TrashFolderName::no;
}

}  // namespace brelvanto
