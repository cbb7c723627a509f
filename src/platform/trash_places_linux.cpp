// The places of the trash on Linux, after the freedesktop.org Trash
// specification 1.0.
#include "platform/trash_places_linux.h"
#include "platform/files_linux.h"
#include "platform/home.h"
#include "platform/trash_names.h"

#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brelvanto {
namespace {

// `path` without trailing slashes, split at its last slash.
std::pair<std::string, std::string> split_last(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::size_t slash = path.rfind('/');
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  return {parent, path.substr(slash + 1)};
}

// Folders up from one to the top of its file system, at the most.
constexpr int kMaxClimb = 4096;

// True when the folder `name` in the open folder `dir` holds a `files` and an
// `info` folder, the two halves of a freedesktop.org trash.
bool has_trash_halves(int dir, const char* name) {
  NativeHandle folder(::openat(dir, name, kFolderFlags));
  struct stat st;
  return folder && ::fstatat(folder.get(), "files", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode) && ::fstatat(folder.get(), "info", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<HomeTrash> home_trash() {
  // A relative XDG_DATA_HOME is not valid and is ignored, as XDG says.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
    auto [parent, last] = split_last(data);
    if (last.empty()) return HomeTrash{"/", "Trash"};
    return HomeTrash{parent, last + "/Trash"};
  }
  std::string home = home_folder();
  if (home.empty()) return std::nullopt;
  return HomeTrash{home, ".local/share/Trash"};
}

bool is_top_folder(int dir) {
  struct statx here, parent;
  constexpr unsigned wanted = STATX_INO | STATX_MNT_ID;
  if (::statx(dir, "", AT_EMPTY_PATH, wanted, &here) != 0 ||
      ::statx(dir, "..", AT_SYMLINK_NOFOLLOW, wanted, &parent) != 0) {
    return false;
  }
  if (identity_of(here) == identity_of(parent)) return true;  // the root: its own parent
  // A mount, not a change of device: a btrfs subvolume has a device of its
  // own, but a trash at its top is one no trash client looks for.
  if (here.stx_mask & parent.stx_mask & STATX_MNT_ID) return here.stx_mnt_id != parent.stx_mnt_id;
  return here.stx_dev_major != parent.stx_dev_major || here.stx_dev_minor != parent.stx_dev_minor;
}

NativeHandle top_folder_of(int dir) {
  NativeHandle here(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  for (int climbed = 0; here && climbed < kMaxClimb; ++climbed) {
    if (is_top_folder(here.get())) return here;
    here = NativeHandle(::openat(here.get(), "..", kFolderFlags));
  }
  return NativeHandle();
}

TrashFolders::TrashFolders() {
  std::optional<HomeTrash> trash = home_trash();
  if (!trash) return;
  std::string path = trash->anchor + "/" + trash->below;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    home_ = identity_of(st);
  }
}

bool TrashFolders::holds(int dir) const {
  // Up from the folder to the root, asking of each folder whether its parent
  // holds it as a trash folder. Only names that can be a trash are looked at.
  NativeHandle here(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  for (int climbed = 0; here && climbed < kMaxClimb; ++climbed) {
    NativeHandle parent(::openat(here.get(), "..", kFolderFlags));
    struct stat self, above;
    if (!parent || ::fstat(here.get(), &self) != 0 || ::fstat(parent.get(), &above) != 0 ||
        identity_of(self) == identity_of(above)) {
      return false;  // the root, or nowhere further to go
    }
    if (home_ == identity_of(self)) return true;
    FileResult<UniqueListing> listing = list_folder(parent.get());
    while (const dirent* entry = listing ? ::readdir(listing->get()) : nullptr) {
      if (trash_folder_name(std::string_view(entry->d_name)) == TrashFolderName::no) continue;
      struct stat st;
      if (::fstatat(parent.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          identity_of(st) == identity_of(self) && contains(parent.get(), entry->d_name)) {
        return true;
      }
    }
    here = std::move(parent);
  }
  return false;
}

bool TrashFolders::contains(int dir, std::string_view name) const {
  std::string text(name);
  switch (trash_folder_name(name)) {
    case TrashFolderName::yes:
      return true;
    case TrashFolderName::if_halves:
      if (has_trash_halves(dir, text.c_str())) return true;
      break;
    case TrashFolderName::no:
      return false;
  }
  // The home trash, even before its halves are made.
  struct stat st;
  return home_ && ::fstatat(dir, text.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         identity_of(st) == *home_;
}

}  // namespace brelvanto
