// Finding and opening the trash a file goes to.
#include "disposal/trash_folders_linux.h"

#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files_linux.h"
#include "platform/trash_places_linux.h"

namespace brelvanto {
namespace {

// `failure`, or, when the call that has just failed lacked a descriptor,
// that want: no trash is found or made without descriptors to look with.
std::unexpected<RemovalError> failed_as(RemovalFailure failure) {
  if (FileError error = error_from_errno(errno); short_of_descriptors(error)) {
    return removal_failed(error);
  }
  return removal_failed(failure);
}

// Opens the folder `name` in `dir` without following a symlink, creating it
// with mode 0700 first when it is missing.
RemovalResult<NativeHandle> open_or_make(int dir, const std::string& name) {
  NativeHandle folder(::openat(dir, name.c_str(), kFolderFlags));
  if (!folder && errno == ENOENT) {
    if (::mkdirat(dir, name.c_str(), 0700) == 0 || errno == EEXIST) {
      folder = NativeHandle(::openat(dir, name.c_str(), kFolderFlags));
    }
  }
  if (folder) return folder;
  // A read-only or full file system says so; anything else is a trash that
  // cannot be had.
  FileError error = error_from_errno(errno);
  if (error.kind == FileFailure::read_only || error.kind == FileFailure::no_space ||
      error.kind == FileFailure::descriptors) {
    return removal_failed(error);
  }
  return removal_failed(RemovalFailure::trash_unavailable);
}

// True when the open folder is this user's own.
bool owned(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_uid == ::getuid();
}

// Opens the two halves of the trash folder `trash`, whose records' paths
// start at `top`. In a trash at the top of a file system, where others may
// write nearby, they must be this user's own.
RemovalResult<TrashFolder> open_halves(int trash, std::optional<std::string> top) {
  RemovalResult<NativeHandle> files = open_or_make(trash, "files");
  if (!files) return std::unexpected(files.error());
  RemovalResult<NativeHandle> info = open_or_make(trash, "info");
  if (!info) return std::unexpected(info.error());
  if (top && !(owned(files->get()) && owned(info->get()))) {
    return removal_failed(RemovalFailure::trash_unavailable);
  }
  return TrashFolder{std::move(*files), std::move(*info), std::move(top)};
}

bool on_device(int fd, std::uint64_t device) {
  struct statx stx;
  return ::statx(fd, "", AT_EMPTY_PATH, STATX_INO, &stx) == 0 && stamp_of(stx).device == device;
}

// The nearest folder that exists on the way to `names` below the open folder
// `dir`, opened following symlinks: the folders of the data folder are the
// user's own set-up. `reached` gets how many of the names were opened.
NativeHandle nearest_existing(NativeHandle dir, const std::vector<std::string>& names,
                              std::size_t* reached) {
  for (*reached = 0; *reached < names.size(); ++*reached) {
    NativeHandle child(
        ::openat(dir.get(), names[*reached].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!child) break;
    dir = std::move(child);
  }
  return dir;
}

}  // namespace

// The home trash, for a file on `device`: none when the home trash's file
// system is another, judged by the nearest folder on its way that exists
// (then the home trash is not the file's trash), and a failure when it is the
// file's trash but cannot be had. Missing folders are created below the
// anchor, the trash's own folders never through a symlink.
RemovalResult<HomeTrashFor> home_trash_on(std::uint64_t device) {
  std::optional<HomeTrash> home = home_trash();
  if (!home) return OnAnotherFileSystem{};
  std::vector<std::string> names = split_names(home->anchor);
  std::size_t anchor_depth = names.size();
  std::vector<std::string> below = split_names(home->below);
  names.insert(names.end(), below.begin(), below.end());
  // The trash folder itself is never followed through a symlink.
  names.pop_back();
  std::size_t reached = 0;
  NativeHandle dir = nearest_existing(NativeHandle(::open("/", kFolderFlags)), names, &reached);
  // A folder on the way not opened for want of a descriptor would make the
  // home trash look like another file system's.
  if (FileError error = error_from_errno(errno);
      reached < names.size() && short_of_descriptors(error)) {
    return removal_failed(error);
  }
  if (!dir || !on_device(dir.get(), device)) return OnAnotherFileSystem{};
  // No home folder to make it in.
  if (reached < anchor_depth) return removal_failed(RemovalFailure::trash_unavailable);
  names.emplace_back("Trash");
  for (std::size_t next = reached; next < names.size(); ++next) {
    RemovalResult<NativeHandle> child = open_or_make(dir.get(), names[next]);
    if (!child) return std::unexpected(child.error());
    dir = std::move(*child);
  }
  if (!on_device(dir.get(), device)) return removal_failed(RemovalFailure::trash_unavailable);
  RemovalResult<TrashFolder> halves = open_halves(dir.get(), std::nullopt);
  if (!halves) return std::unexpected(halves.error());
  return std::move(*halves);
}

// The real absolute path of an open folder, checked by opening it again from
// the root, one name at a time without following symlinks.
RemovalResult<std::string> real_path_of(int dir) {
  std::string link = "/proc/self/fd/" + std::to_string(dir);
  std::string path(PATH_MAX, '\0');
  ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size() || path[0] != '/') {
    if (length < 0 && errno == ENAMETOOLONG) return removal_failed(error_from_errno(errno));
    return removal_failed(RemovalFailure::unknown_location);
  }
  path.resize(static_cast<std::size_t>(length));
  NativeHandle top(::open("/", kFolderFlags));
  if (!top) return failed_as(RemovalFailure::unknown_location);
  FileResult<NativeHandle> walked = open_folders_beneath(top.get(), split_names(path));
  if (!walked && walked.error().kind == FileFailure::descriptors) {
    return removal_failed(walked.error());
  }
  struct statx expected, found;
  if (!walked || ::statx(dir, "", AT_EMPTY_PATH, STATX_INO, &expected) != 0 ||
      ::statx(walked->get(), "", AT_EMPTY_PATH, STATX_INO, &found) != 0 ||
      identity_of(expected) != identity_of(found)) {
    return removal_failed(RemovalFailure::unknown_location);
  }
  return path;
}

// The trash at the top of the file system that holds `dir`.
RemovalResult<TrashFolder> top_trash_of(int dir) {
  NativeHandle top = top_folder_of(dir);
  if (!top) return failed_as(RemovalFailure::trash_unavailable);
  RemovalResult<std::string> top_path = real_path_of(top.get());
  if (!top_path) return std::unexpected(top_path.error());
  std::string uid = std::to_string(::getuid());
  // An administrator's shared `.Trash` is used only when it is a real folder
  // with the sticky bit; otherwise the user's own `.Trash-$uid`.
  // Either way the user's folder must be the user's own.
  NativeHandle shared(::openat(top.get(), ".Trash", kFolderFlags));
  struct stat st;
  if (shared && ::fstat(shared.get(), &st) == 0 && (st.st_mode & S_ISVTX)) {
    RemovalResult<NativeHandle> own = open_or_make(shared.get(), uid);
    if (own && owned(own->get())) {
      RemovalResult<TrashFolder> folder = open_halves(own->get(), *top_path);
      if (folder) return folder;
    }
  }
  RemovalResult<NativeHandle> own = open_or_make(top.get(), ".Trash-" + uid);
  if (!own) return std::unexpected(own.error());
  if (!owned(own->get())) return removal_failed(RemovalFailure::trash_unavailable);
  return open_halves(own->get(), std::move(*top_path));
}

}  // namespace brelvanto
