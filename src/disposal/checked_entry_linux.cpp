// The checks around a move on Linux, all relative to open folders.
#include "disposal/checked_entry_linux.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include "common/files_linux.h"
#include "common/seam.h"

namespace brelvanto {

bool check_entry(const OpenFolder& folder, const NativePath& name, const FileStamp& expected,
                 CheckedEntry* entry, RemovalResult* why) {
  FileResult failed;
  std::optional<FileStamp> now = stamp_in(folder, name, &failed);
  if (!now) {
    *why = failed;
    return false;
  }
  if (*now != expected) {
    *why = {FileFailure::changed};
    return false;
  }
  struct statx stx;
  int dir = static_cast<int>(folder.handle());
  if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, kStatxWanted, &stx) != 0) {
    *why = failure_from_errno(errno);
    return false;
  }
  *entry = CheckedEntry{identity_of(stx), S_ISLNK(stx.stx_mode), stx.stx_nlink};
  test_pause("before-removal");
  return true;
}

bool is_checked_entry(int dir, const NativePath& name, const CheckedEntry& entry,
                      const FileStamp& expected) {
  struct statx stx;
  if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, kStatxWanted, &stx) != 0) return false;
  FileStamp now = stamp_of(stx);
  if (now.identity() != entry.identity) return false;
  if (entry.is_link) return true;
  return now.size == expected.size && now.mtime_ns == expected.mtime_ns &&
         now.btime_ns == expected.btime_ns;
}

int move_entry(int from_dir, const NativePath& from, int to_dir, const NativePath& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return -1;
  // A file system without RENAME_NOREPLACE: refuse a taken name by looking
  // first. Only this program's own fresh names are targets here.
  struct stat st;
  if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(from_dir, from.c_str(), to_dir, to.c_str());
}

}  // namespace brelvanto
