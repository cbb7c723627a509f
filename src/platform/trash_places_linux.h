// Linux only: where the freedesktop.org trash folders of this user are, which
// the trash writes into and the walk leaves alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files_linux.h"
#include "common/types.h"

namespace brelvanto {

// The home trash, as a folder that must exist (`anchor`) and the names below
// it down to the trash folder itself (`below`, joined with '/'): the anchor
// is $XDG_DATA_HOME's parent when that variable holds an absolute path, with
// below "data-home-name/Trash", else the home folder with ".local/share/Trash".
// The home folder is `home_folder()`.
// Empty when there is no home folder to tell.
struct HomeTrash {
  std::string anchor;
  std::string below;
};
std::optional<HomeTrash> home_trash();

// True when the open folder `dir` is the top folder of a file system: a mount
// point, or the root (and not the top of a btrfs subvolume that is not
// mounted of its own).
bool is_top_folder(int dir);

// The top folder of the file system that holds the open folder `dir`; empty
// when it cannot be reached.
NativeHandle top_folder_of(int dir);

// The trash folders a search leaves alone, wherever they stand: those named
// so (`trash_folder_name`), a `Trash` folder with the freedesktop.org layout,
// and the home trash. Files there were thrown away, by this user or by
// another, in this home or in a copy of one; they are neither kept nor
// removed.
class TrashFolders {
 public:
  // Looks up the home trash once, if it exists.
  TrashFolders();

  // True when the folder `name` in the open folder `dir` is a trash folder.
  bool contains(int dir, std::string_view name) const;

  // True when the open folder `dir` is a trash folder or lies inside one.
  bool holds(int dir) const;

 private:
  std::optional<FileIdentity> home_;
};

}  // namespace brelvanto
