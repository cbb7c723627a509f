// Linux only: what the Linux files share. The flags folders are opened with,
// file stamps from statx, the failure kinds of errno values, and the walk
// down a list of folder names without following links. The owning
// descriptor itself is NativeHandle (platform/native_handle.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/native_file.h"
#include "platform/native_handle.h"

namespace brelvanto {

// Folders are opened without blocking and, below the root, never through a
// symlink.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Files are opened for reading without blocking (a FIFO put in a file's place
// cannot hang the pass) and, where the owner allows it, with O_NOATIME added.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// RWF_DONTCACHE of linux/fs.h (Linux 6.14), newer than the headers built
// with: a read whose pages leave the cache once copied out.
constexpr int kDontCache = 0x00000080;

// What a stamp is taken from: the basic status and the birth time.
constexpr unsigned kStatxWanted = STATX_BASIC_STATS | STATX_BTIME;

// The status calls a removal's checks rest on ask the file system itself.
// FUSE and network file systems otherwise answer from what the kernel keeps
// of a file for a while, which may still show a name whose file their server
// has moved: a bindfs view of a folder then shows a copy set aside in the
// folder as still there under its own name. Local file systems ignore it.
constexpr int kAskFileSystem = AT_STATX_FORCE_SYNC;

inline std::int64_t nanoseconds(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileStamp stamp_of(const struct statx& stx);

// Which file or folder a status is of.
inline FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}
inline FileIdentity identity_of(const struct statx& stx) { return stamp_of(stx).identity(); }

// The creation time of the open file `fd` whose status is `stx`: the birth
// time where statx gives one; else the creation time NTFS keeps, which
// ntfs-3g shows as the attribute `system.ntfs_crtime`; else the last change
// of the file's metadata.
std::int64_t created_of(int fd, const struct statx& stx);

// Whether the file system of the open file or folder `fd` keeps a status
// change time of its own, which moves with every change and which nobody can
// set back. FAT and exFAT keep none (the kernel's drivers show the
// modification time instead), nor can one tell what a FUSE file system
// (fusefat, exfat-fuse, ntfs-3g, bindfs, sshfs, mergerfs ...) gives: a
// rewrite with its modification time put back shows there in the bytes
// alone. False where the file system cannot be told.
bool keeps_change_times(int fd);

// Whether the file system of the open file or folder `fd` may show files that
// another mount shows too, under another device and inode: a FUSE file
// system (bindfs, mergerfs, sshfs of a local folder), an overlay, or a
// network file system (an export of a local folder mounted back). Removing
// a file there may remove a file seen elsewhere as another. True where the
// file system cannot be told.
bool may_show_other_files(int fd);

// Tells the kernel that only a piece of the open file `fd` will be read, so
// that a read brings in what it asks and no more: without it, the first read
// of a file reads ahead several times the 4 KiB of a sample, and across many
// files those bytes are most of what the disk delivers.
void advise_piece(int fd);

// Whether the kernel holds in memory all it needs to look up `name` in the
// open folder `dir`, links followed: on a local file system, its status can
// then be taken without waiting for the disk (a network or FUSE file system
// may still ask its server). Asks without waiting and opens nothing; false
// where it cannot tell (a kernel before 5.12).
bool name_in_memory(int dir, const char* name);

// Whether an open of a whole path that refuses every symlink on it (openat2
// with RESOLVE_NO_SYMLINKS) failed for `error`, a reason that a walk from the
// root one name at a time may not share: the kernel has no openat2 (before
// 5.6) or a sandbox refuses it, the path is longer than it takes, or a name
// on it is a symlink (which, as the file's own name, the walk follows).
bool walk_without_links_instead(int error);

// The failure of a file operation that set `error` as errno.
FileError error_from_errno(int error);

// Writes all of `text` to `fd`, going on after an interrupted call. A write
// that takes nothing fails as ENOSPC.
FileResult<> write_all(int fd, std::string_view text);

// Opens, from the open folder `dir`, each of the folders `names` in turn, one
// inside the other, never following a symlink: the last of them. No names:
// `dir` again.
FileResult<NativeHandle> open_folders_beneath(int dir, std::span<const std::string> names);

// A listing of an open folder, closed when it goes out of scope.
struct ListingCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};
using UniqueListing = std::unique_ptr<DIR, ListingCloser>;

// Starts a listing of the open folder `dir` on a descriptor of its own, so
// that `dir` stays open and unmoved.
FileResult<UniqueListing> list_folder(int dir);

// The names of `path`, split at its slashes; empty names (doubled or trailing
// slashes) are left out.
std::vector<std::string> split_names(std::string_view path);

}  // namespace brelvanto
