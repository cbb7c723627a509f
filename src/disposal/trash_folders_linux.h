// Linux only: which freedesktop.org trash a file goes to, found and opened
// (made where missing) without following a symlink where others may write:
// the home trash ($XDG_DATA_HOME/Trash, by default ~/.local/share/Trash) for
// a file on its file system, else the trash at the top of the file's own
// file system, `.Trash/$uid` when `.Trash` is a real folder with the sticky
// bit, else `.Trash-$uid`. Trash folders are created with mode 0700.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/native_file.h"
#include "disposal/removal.h"

namespace brelvanto {

// A trash folder's two halves, and where the paths in its records start:
// empty for the home trash (absolute paths), the top folder's real path for a
// trash at the top of a file system (paths relative to it).
struct TrashFolder {
  NativeHandle files;
  NativeHandle info;
  std::optional<std::string> top;
};

// The home trash lies on another file system than the file's: the trash at
// the top of the file's own file system is the file's trash.
struct OnAnotherFileSystem {};

// What the home trash is to a file: its trash, or on another file system.
using HomeTrashFor = std::variant<TrashFolder, OnAnotherFileSystem>;

// The home trash, for a file on `device`: on another file system, judged by
// the nearest folder on its way that exists, or the file's trash; a failure
// when it is the file's trash but cannot be had. Missing folders are created
// below the anchor, the trash's own folders never through a symlink.
RemovalResult<HomeTrashFor> home_trash_on(std::uint64_t device);

// The real absolute path of an open folder, checked by opening it again from
// the root, one name at a time without following symlinks.
RemovalResult<std::string> real_path_of(int dir);

// The trash at the top of the file system that holds `dir`.
RemovalResult<TrashFolder> top_trash_of(int dir);

}  // namespace brelvanto
