// The places of the trash on Linux, after the freedesktop.org Trash
// specification 1.0.
#include "platform/trash_places_linux.h"
#include "platform/files_linux.h"
#include "platform/home.h"
#include "platform/trash_names.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// All that the file at `path` holds, read through to its end; empty when it
// cannot be read.
std::string whole_file(const char* path) {
  NativeHandle fd(::open(path, O_RDONLY | O_CLOEXEC));
  std::string text;
  std::array<char, 16384> buffer{};
  ssize_t got = 0;
  while (fd && (got = ::read(fd.get(), buffer.data(), buffer.size())) > 0) {
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return text;
}

// A field of /proc/self/mountinfo with its octal escapes (`\040` for a
// space, and so on) turned back into the bytes they stand for.
std::string unescaped(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      text += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// One mount, as /proc/self/mountinfo tells it: its number, the device of its
// file system, the folder of that file system it shows, and where it is
// mounted.
struct MountLine {
  std::uint64_t id = 0;
  dev_t device = 0;
  std::string root;
  std::string point;
};

// The number that `digits` spell in decimal, up to the first other character.
unsigned long long number_of(std::string_view digits) {
  unsigned long long number = 0;
  for (char digit : digits) {
    if (digit < '0' || digit > '9') break;
    number = number * 10 + static_cast<unsigned>(digit - '0');
  }
  return number;
}

// The mounts this process sees, one per line of /proc/self/mountinfo
// ("36 35 98:0 /root /mount/point options ...").
std::vector<MountLine> mount_table() {
  std::string text = whole_file("/proc/self/mountinfo");
  std::vector<MountLine> table;
  for (std::string_view rest(text); !rest.empty();) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    std::array<std::string_view, 5> fields{};
    for (std::string_view& field : fields) {
      field = line.substr(0, line.find(' '));
      line.remove_prefix(std::min(line.size(), field.size() + 1));
    }
    std::string_view minor = fields[2].substr(std::min(fields[2].size(), fields[2].find(':') + 1));
    table.push_back({number_of(fields[0]),
                     ::makedev(static_cast<unsigned>(number_of(fields[2])),
                               static_cast<unsigned>(number_of(minor))),
                     unescaped(fields[3]), unescaped(fields[4])});
  }
  return table;
}

// True when the folder `root` of a file system (a mount's root, as the mount
// table gives it) lies in a trash, as a bind mount of a part of a trash
// shows: a trash folder by its name on its way, or the `files` or `info` of a
// `Trash`. Snapshot names do not count here: a system may run from a
// snapshot mounted as its root.
bool root_in_trash(std::string_view root) {
  std::vector<std::string> names = split_names(root);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string_view name = names[i];
    if (trash_folder_name(name) == TrashFolderName::yes && !is_snapshot_folder_name(name)) {
      return true;
    }
    bool half = i + 1 < names.size() && (names[i + 1] == "files" || names[i + 1] == "info");
    if (trash_folder_name(name) == TrashFolderName::if_halves && half) return true;
  }
  return false;
}

// Adds to `found` the folders in the open folder `dir` (not links to folders).
void add_subfolders(int dir, std::vector<FileIdentity>* found) {
  FileResult<UniqueListing> listing = list_folder(dir);
  while (const dirent* entry = listing ? ::readdir(listing->get()) : nullptr) {
    struct stat st;
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") {
      found->push_back(identity_of(st));
    }
  }
}

// Adds to `found` the trash folders in the open top folder `top`: those a
// trash name names, and in `.Trash` the trash of each user.
void add_trashes_at(int top, std::vector<FileIdentity>* found) {
  FileResult<UniqueListing> listing = list_folder(top);
  while (const dirent* entry = listing ? ::readdir(listing->get()) : nullptr) {
    std::string_view name(entry->d_name);
    if (trash_folder_name(name) != TrashFolderName::yes) continue;
    NativeHandle folder(::openat(top, entry->d_name, kFolderFlags));
    struct stat st;
    if (!folder || ::fstat(folder.get(), &st) != 0) continue;
    found->push_back(identity_of(st));
    if (name == ".Trash") add_subfolders(folder.get(), found);
  }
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

bool TrashFolders::holds(int dir) {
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
    if (is_trash(here.get())) return true;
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
  switch (trash_folder_name(name)) {
    case TrashFolderName::yes:
      return true;
    case TrashFolderName::if_halves:
      return has_trash_halves(dir, std::string(name).c_str());
    case TrashFolderName::no:
      break;
  }
  return false;
}

bool TrashFolders::is_trash(int dir) {
  struct statx folder;
  if (::statx(dir, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &folder) != 0) return false;
  meet(folder);
  FileIdentity identity = identity_of(folder);
  return home_ == identity || std::ranges::find(tops_, identity) != tops_.end() ||
         ((folder.stx_mask & STATX_MNT_ID) != 0 &&
          std::ranges::find(mounts_in_trash_, folder.stx_mnt_id) != mounts_in_trash_.end());
}

void TrashFolders::meet(const struct statx& folder) {
  bool numbered = (folder.stx_mask & STATX_MNT_ID) != 0;
  dev_t device = ::makedev(folder.stx_dev_major, folder.stx_dev_minor);
  if (numbered ? std::ranges::find(mounts_met_, folder.stx_mnt_id) != mounts_met_.end()
               : std::ranges::find(devices_met_, device) != devices_met_.end()) {
    return;
  }
  if (numbered) mounts_met_.push_back(folder.stx_mnt_id);
  std::vector<MountLine> table = mount_table();
  // The device as the mount table names it: the folders of a btrfs
  // subvolume show one of their own.
  auto mount = std::ranges::find(table, folder.stx_mnt_id, &MountLine::id);
  if (numbered && mount != table.end()) device = mount->device;
  // A mount of a part of a trash holds only what was thrown away.
  if (numbered && mount != table.end() && root_in_trash(mount->root)) {
    mounts_in_trash_.push_back(folder.stx_mnt_id);
  }
  if (std::ranges::find(devices_met_, device) != devices_met_.end()) return;
  devices_met_.push_back(device);
  // Only the mounts of this one file system are looked at: a mount of
  // another could be a network file system gone dead.
  for (const MountLine& line : table) {
    if (line.device != device) continue;
    NativeHandle top(::open(line.point.c_str(), kFolderFlags));
    struct statx here;
    if (!top || ::statx(top.get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &here) != 0) continue;
    // A mount point that another mount covers shows that one's folder.
    if ((here.stx_mask & STATX_MNT_ID) != 0 && here.stx_mnt_id != line.id) continue;
    add_trashes_at(top.get(), &tops_);
  }
}

bool TrashFolders::leads_into(int dir, const char* name) {
  NativeHandle target(::openat(dir, name, O_PATH | O_CLOEXEC));
  if (!target) return false;
  std::string link = "/proc/self/fd/" + std::to_string(target.get());
  std::string path(PATH_MAX, '\0');
  ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
  if (length <= 0 || length >= PATH_MAX || path[0] != '/') return false;
  path.resize(static_cast<std::size_t>(length));
  // Links into one folder are many where there are any (a library's
  // versions, a package's commands): each folder is looked at once.
  auto [known, is_new] = link_folders_.try_emplace(split_last(path).first, false);
  if (is_new) known->second = path_in_trash(known->first);
  return known->second;
}

bool TrashFolders::path_in_trash(const std::string& folder) {
  NativeHandle here(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const std::string& name : split_names(folder)) {
    if (!here) return false;
    if (contains(here.get(), name)) return true;
    here = NativeHandle(
        ::openat(here.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (here && is_trash(here.get())) return true;
  }
  return false;
}

}  // namespace brelvanto
