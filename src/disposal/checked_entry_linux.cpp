// The checks around a move on Linux, all relative to open folders.
#include "disposal/checked_entry_linux.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/files_linux.h"
#include "platform/interrupts.h"
#include "platform/seam.h"
#include "platform/text.h"

namespace brelvanto {
namespace {

// True when the open folder `dir` is on overlayfs.
bool on_overlay(int dir) {
  constexpr long kOverlayMagic = 0x794c7630;  // OVERLAYFS_SUPER_MAGIC
  struct statfs fs;
  return ::fstatfs(dir, &fs) == 0 && static_cast<long>(fs.f_type) == kOverlayMagic;
}

// True when `name` in the open folder `dir` stands for more than one file. A
// union file system shows the files of one name in all its branches under
// that one name, and renames or removes them all at once: mergerfs, which
// tells them in the attribute `user.mergerfs.allpaths` (a path each, NUL
// between them), removes a file of another branch, maybe the only one of its
// content, with the copy.
bool stands_for_several_files(int dir, const NativePath& name) {
  std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
  std::vector<char> paths(4096);
  ssize_t got = ::lgetxattr(path.c_str(), "user.mergerfs.allpaths", paths.data(), paths.size());
  if (got < 0) return errno == ERANGE;  // more paths than fit in a page
  auto end = paths.begin() + got;
  return std::find(paths.begin(), end, '\0') + 1 < end;
}

}  // namespace

RemovalResult<CheckedEntry> check_entry(const OpenFolder& folder, const NativePath& name,
                                        const RemovalTerms& terms) {
  FileResult<FileStamp> now = stamp_in(folder, name);
  int dir = folder.handle();
  bool dangling = !now && now.error().kind == FileFailure::target_missing;
  if (!now && !(dangling && dangling_link_may_go(terms))) return removal_failed(now.error());
  if (now && !stamp_holds(*now, terms)) return removal_failed(FileError{FileFailure::changed});
  struct statx stx;
  if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW | kAskFileSystem, kStatxWanted, &stx) != 0) {
    return removal_failed(error_from_errno(errno));
  }
  CheckedEntry entry{.identity = identity_of(stx),
                     .stamp = now.value_or(FileStamp{}),
                     .is_link = S_ISLNK(stx.stx_mode),
                     .links = stx.stx_nlink,
                     .moves_copy_up = on_overlay(dir),
                     .keeps_change_times = keeps_change_times(dir),
                     .may_be_a_view = may_show_other_files(dir)};
  if (entry.may_be_a_view && stands_for_several_files(dir, name)) {
    return removal_failed(RemovalFailure::several_files);
  }
  test_pause("before-removal");
  return entry;
}

namespace {

// Whether `name` in the folder `dir` is the checked entry, moved (see
// `check_moved`). Fails when the entry cannot be looked at.
FileResult<bool> is_checked_entry(int dir, const NativePath& name, const CheckedEntry& entry) {
  struct statx stx;
  if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW | kAskFileSystem, kStatxWanted, &stx) != 0) {
    return std::unexpected(error_from_errno(errno));
  }
  FileStamp now = stamp_of(stx);
  if (now.identity() != entry.identity) return false;
  if (entry.is_link) return true;
  return now.size == entry.stamp.size && now.mtime_ns == entry.stamp.mtime_ns &&
         (now.btime_ns == entry.stamp.btime_ns || entry.moves_copy_up);
}

// True when the regular file `name` in `dir` and the open kept file both have
// `size` bytes and the same content. Once an interrupt waits, the comparison
// gives up, and the file holds other bytes as far as anyone can tell.
bool holds_kept_content(int dir, const NativePath& name, FileReader& kept, std::uint64_t size) {
  NativeHandle fd(::openat(dir, name.c_str(), kReadFlags | O_NOFOLLOW));
  if (!fd) return false;
  FileResult<FileReader> moved = FileReader::adopt(std::move(fd));
  return moved && moved->stamp().size == size && kept.stamp().size == size &&
         same_bytes(*moved, kept, size);
}

// Why the entry just moved is not taken for the checked one: a comparison cut
// short by an interrupt says so, rather than that the file changed.
std::unexpected<RemovalError> not_taken() {
  if (stop_asked()) return removal_failed(RemovalFailure::stopped);
  return removal_failed(FileError{FileFailure::changed});
}

// How the entry under a name it was just moved to is known to be the checked one.
enum class Arrival : std::uint8_t {
  other,         // it is not
  same_stamp,    // by its identity and times
  same_content,  // by holding the kept file's bytes (`RemovalTerms::kept`)
};

Arrival arrival_of(int dir, const NativePath& name, const CheckedEntry& entry,
                   RemovalResult<FileReader>& kept) {
  // An entry that cannot be looked at is not known to be the checked one.
  FileResult<bool> checked = is_checked_entry(dir, name, entry);
  if (checked && *checked) return Arrival::same_stamp;
  if (entry.is_link || !kept || !holds_kept_content(dir, name, *kept, entry.stamp.size)) {
    return Arrival::other;
  }
  return Arrival::same_content;
}

}  // namespace

RemovalResult<> check_moved(int dir, const NativePath& name, const CheckedEntry& entry,
                            const RemovalTerms& terms) {
  // A link copy never needs the kept file's bytes.
  RemovalResult<FileReader> kept =
      entry.is_link ? removal_failed(RemovalFailure::kept_changed) : terms.kept.open();
  if (!kept && kept.error().is(FileFailure::descriptors)) return std::unexpected(kept.error());
  Arrival arrival = arrival_of(dir, name, entry, kept);
  if (arrival == Arrival::other) return not_taken();
  if (RemovalResult<> still = terms.kept.unchanged(); !still) return still;
  // Without change times, the stamps cannot tell a rewrite of either file
  // whose modification time was put back: their bytes can.
  bool stamps_tell = entry.keeps_change_times && kept && keeps_change_times(kept->native_handle());
  if (arrival == Arrival::same_stamp && !entry.is_link && !stamps_tell) {
    if (!kept) return std::unexpected(kept.error());
    if (!holds_kept_content(dir, name, *kept, entry.stamp.size)) return not_taken();
  }
  test_pause("before-unlink");
  return {};
}

bool plainly_two_files(const CheckedEntry& entry, const RemovalTerms& terms) {
  if (entry.may_be_a_view) return false;
  RemovalResult<FileReader> kept = terms.kept.open();
  return kept && !may_show_other_files(kept->native_handle());
}

std::string random_suffix() {
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
    // Without the kernel's randomness, time and process tell names apart
    // well enough: a name already taken is refused and another is tried.
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto mix = static_cast<unsigned long long>(now.tv_nsec) ^
               (static_cast<unsigned long long>(::getpid()) << 32);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(mix >>= 8);
  }
  std::string text;
  for (unsigned char byte : bytes) append_hex(byte, 2, &text);
  return text;
}

FileResult<> move_entry(int from_dir, const NativePath& from, int to_dir, const NativePath& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return std::unexpected(error_from_errno(errno));
  // A file system without RENAME_NOREPLACE: refuse a taken name by looking
  // first. Only this program's own fresh names are targets here.
  struct stat st;
  if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::unexpected(error_from_errno(EEXIST));
  }
  if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) {
    return std::unexpected(error_from_errno(errno));
  }
  return {};
}

}  // namespace brelvanto
