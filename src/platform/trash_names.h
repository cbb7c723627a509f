// The names of the folders where desktops and Windows keep what was thrown
// away, wherever such a folder stands: in a copy of a home folder, on a
// backup disk, on a Windows drive mounted elsewhere, or at the top of the
// tree. The search enters none of them.
#pragma once

#include <string_view>

namespace brelvanto {

enum class TrashFolderName {
  no,        // an ordinary folder
  yes,       // a trash by its name alone
  if_halves  // a trash when it holds both `files` and `info`
};

// What the name of a folder says of it: `.Trash` (which holds per-user
// trashes), `.Trash-*` (a user's trash on a file system of its own), and
// Windows' `$Recycle.Bin`, `RECYCLER` and `RECYCLED` in any case are trash
// folders; `Trash` is one when it has the freedesktop.org layout, as the home
// trash in `.local/share/Trash` has.
template <typename Char>
TrashFolderName trash_folder_name(std::basic_string_view<Char> name) {
  auto equal_ignoring_case = [&](std::string_view ascii) {
    if (name.size() != ascii.size()) return false;
    for (std::size_t i = 0; i < ascii.size(); ++i) {
      Char c = name[i];
      if (c >= 'a' && c <= 'z') c = static_cast<Char>(c - 'a' + 'A');
      char want = ascii[i];
      if (want >= 'a' && want <= 'z') want = static_cast<char>(want - 'a' + 'A');
      if (c != static_cast<Char>(want)) return false;
    }
    return true;
  };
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
  if (equal_ignoring_case("$Recycle.Bin") || equal_ignoring_case("RECYCLER") ||
      equal_ignoring_case("RECYCLED")) {
    return TrashFolderName::yes;
  }
  if (name.size() == 5 && starts_with("Trash")) return TrashFolderName::if_halves;
  return TrashFolderName::no;
}

}  // namespace brelvanto
