// Linux only: where the freedesktop.org trash folders of this user are, which
// the trash writes into and the walk leaves alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/stat.h>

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
// and, whatever its name or path (a bind mount of it in the tree), the home
// trash, every trash folder at the top of a file system met, or of any other
// mount of it, and a mount of any part of a trash. Files there were thrown away, by this user or by
// another, in this home or in a copy of one; they are neither kept nor
// removed.
class TrashFolders {
 public:
  // Looks up the home trash once, if it exists.
  TrashFolders();

  // True when the folder `name` in the open folder `dir` is a trash folder by
  // its name, or by its name and its halves.
  bool contains(int dir, std::string_view name) const;

  // True when the open folder `dir` is a trash folder by its identity. The
  // first folder met of each file system has the tops of its mounts looked
  // up in /proc/self/mountinfo; every other costs one status call. False
  // when the folder's status cannot be taken.
  bool is_trash(int dir);

  // True when the open folder `dir` is a trash folder or lies inside one.
  bool holds(int dir);

  // True when the symlink `name` in the open folder `dir` leads, through any
  // number of links, to a file that lies in a trash folder. False where that
  // cannot be told: the target is gone, or the kernel gives no path for it
  // (one longer than PATH_MAX, say). Each folder links lead into is looked at
  // once.
  bool leads_into(int dir, const char* name);

 private:
  // Looks up, once per file system, the trash folders at the tops of its
  // mounts, the first time a folder of it is met.
  void meet(const struct statx& folder);

  // True when the folder at the absolute path `folder`, which no symlink
  // leads through, is a trash folder or lies in one.
  bool path_in_trash(const std::string& folder);

  std::optional<FileIdentity> home_;
  std::vector<FileIdentity> tops_;              // trash folders at the tops met
  std::vector<std::uint64_t> mounts_met_;       // by mount number, where told
  std::vector<std::uint64_t> mounts_in_trash_;  // mounts of a part of a trash
  std::vector<dev_t> devices_met_;
  std::unordered_map<std::string, bool> link_folders_;  // folders links lead into
};

}  // namespace brelvanto
