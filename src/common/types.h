// The plain values every stage of a search pass shares: the run's settings,
// a path found under the searched tree, and a group of identical files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace brelvanto {

// Fixed by the dialogue before the first pass, read-only afterwards.
struct RunOptions {
  // -1 repeats without end, 1 runs one pass; counted down at every pass.
  int loopinfoable = 1;
  // List the groups and ask once at the end of the pass instead of removing.
  bool onlyprint = false;
  // When not list-only: true deletes for good, false moves to the trash.
  bool filedelete = true;
};

// A path as the platform holds it: bytes on Linux, UTF-16 on Windows. Held as
// the plain native string, since std::filesystem::path keeps a parsed copy of
// every component beside it, which costs more than the text itself.
using NativePath = std::filesystem::path::string_type;

// The folder a removal on Linux moves a copy into for the moment between its
// last check and its unlink has a hidden name beginning with this (earlier
// versions gave the copy itself such a name). A file so set aside found in a
// later pass is what a run killed at that moment left behind.
constexpr std::string_view kAsidePrefix = ".brelvanto-removing-";

// True when `name` is such a hidden name.
inline bool is_aside_name(const NativePath& name) {
  if (name.size() < kAsidePrefix.size()) return false;
  return std::equal(kAsidePrefix.begin(), kAsidePrefix.end(), name.begin());
}

// Which file or folder it is: its device and inode (volume and file ID on
// Windows). A Windows file ID has 128 bits on ReFS and Dev Drives, where two
// files may share the lower 64: `inode` holds those, `inode_high` the upper
// ones (0 wherever IDs have 64 bits). An ID of 0 is one the file system did
// not tell (a network share may give 0 for every file): such an identity says
// nothing of which file it is.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t inode_high = 0;

  bool known() const { return inode != 0 || inode_high != 0; }

  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// A path the walk found, rooted in the typed text: `path` is the root text
// exactly as typed joined with the names below it; `relative_start` is where the first of those
// names begins, so the part below the root can be resolved on its own; `root` is the folder the
// root text named when the walk opened it, so that a later lookup of the same text can tell when it
// names another folder.
struct RootedPath {
  NativePath path;
  std::size_t relative_start = 0;
  std::optional<FileIdentity> root;

  friend bool operator==(const RootedPath&, const RootedPath&) = default;
};

// What identifies one state of a file: which file it is (device and inode),
// and its size and times when it was looked at. The status change time is set
// by the system on every change to the file, its name or its metadata, and no
// user can set it back, so a file rewritten, recreated under the same inode
// number or touched with its modification time put back never matches the
// stamp it had. `btime_ns` is the birth time, 0 where the file system keeps
// none.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::int64_t btime_ns = 0;
  std::uint64_t inode_high = 0;

  FileIdentity identity() const { return {device, inode, inode_high}; }

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// True when the two stamps are of one file, whatever its state: the same
// known device and inode. Two names of one file are never duplicates of each
// other; two files whose identity is not known are taken for two files.
inline bool same_file(const FileStamp& a, const FileStamp& b) {
  return a.identity().known() && a.identity() == b.identity();
}

// A path packed in two parts, as the search holds the many it meets: its
// folder, by number in a PrefixTable, and its name there. Most names are
// short enough to need no allocation of their own.
struct PackedPath {
  std::uint32_t folder = 0;
  NativePath name;
};

// For each folder with files, the rooted path its files' paths begin with:
// the folder's path, joined with a separator where one is needed.
struct PrefixTable {
  std::vector<RootedPath> prefixes;

  RootedPath path_of(const PackedPath& file) const {
    const RootedPath& prefix = prefixes[file.folder];
    return RootedPath{prefix.path + file.name, prefix.relative_start, prefix.root};
  }
};

// A member of a duplicate group, with its stamp from the moment its content
// was confirmed identical to the group's first member.
struct GroupMember {
  PackedPath where;
  FileStamp stamp;
};

// Two or more files of identical content, oldest creation time first; the
// first member is kept, the others are the extra copies.
using DuplicateGroup = std::vector<GroupMember>;

// `duplicates`: the pass's groups in order, with the table of folders
// their members' paths refer to.
struct Duplicates {
  PrefixTable folders;
  std::vector<DuplicateGroup> groups;

  // The whole path of one of the groups' members.
  RootedPath path_of(const GroupMember& member) const { return folders.path_of(member.where); }
};

}  // namespace brelvanto
