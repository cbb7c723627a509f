// The trash on Linux: the freedesktop.org trash (Trash specification 1.0),
// written by the program itself so that every step is taken relative to the
// folder that was checked, never through a path's text.
//
// A file goes to the home trash ($XDG_DATA_HOME/Trash, by default
// ~/.local/share/Trash) when it lives on the same file system, and otherwise
// to the trash at the top of its own file system: `.Trash/$uid` when `.Trash`
// is a real folder with the sticky bit, else `.Trash-$uid`. Trash folders are
// created with mode 0700 and opened without following symlinks.
//
// For each file: the record `info/NAME.trashinfo` is created exclusively
// (which also picks a free NAME), written whole and checked; then the file is
// renamed from its checked folder into `files/NAME`, and what arrived there is
// checked to be the file that was checked. Any step that fails undoes the
// ones before it, so there is never a record without its file, and a file no
// trash can take stays where it is.
#include "disposal/trash.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files_linux.h"
#include "platform/seam.h"
#include "platform/text.h"
#include "platform/trash_places_linux.h"
#include "disposal/checked_entry_linux.h"
#include "disposal/trash_writer_linux.h"

namespace brelvanto {
namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";

// A trash folder's two halves, and where the paths in its records start:
// empty for the home trash (absolute paths), the top folder's real path for a
// trash at the top of a file system (paths relative to it).
struct TrashFolder {
  NativeHandle files;
  NativeHandle info;
  std::optional<std::string> top;
};

// Opens the folder `name` in `dir` without following a symlink, creating it
// with mode 0700 first when it is missing.
NativeHandle open_or_make(int dir, const std::string& name, RemovalResult* why) {
  NativeHandle folder(::openat(dir, name.c_str(), kFolderFlags));
  if (!folder && errno == ENOENT) {
    if (::mkdirat(dir, name.c_str(), 0700) == 0 || errno == EEXIST) {
      folder = NativeHandle(::openat(dir, name.c_str(), kFolderFlags));
    }
  }
  if (!folder) {
    // A read-only or full file system says so; anything else is a trash that
    // cannot be had.
    *why = failure_from_errno(errno);
    if (!why->is(FileFailure::read_only) && !why->is(FileFailure::no_space)) {
      *why = {RemovalFailure::trash_unavailable};
    }
  }
  return folder;
}

// True when the open folder is this user's own.
bool owned(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_uid == ::getuid();
}

// Opens the trash's two halves. In a trash at the top of a file system, where
// others may write nearby, they must be this user's own.
bool open_halves(int trash, TrashFolder* folder, RemovalResult* why) {
  folder->files = open_or_make(trash, "files", why);
  if (folder->files) folder->info = open_or_make(trash, "info", why);
  if (!folder->files || !folder->info) return false;
  if (folder->top && !(owned(folder->files.get()) && owned(folder->info.get()))) {
    *why = {RemovalFailure::trash_unavailable};
    return false;
  }
  return true;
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

// The home trash, for a file on `device`. `*home_device` says whether the
// home trash's file system is that one, judged by the nearest folder on its
// way that exists; only then is the home trash the file's trash. Missing
// folders are created below the anchor, the trash's own folders never through
// a symlink.
std::optional<TrashFolder> home_trash_on(std::uint64_t device, bool* home_device,
                                         RemovalResult* why) {
  *home_device = false;
  std::optional<HomeTrash> home = home_trash();
  if (!home) return std::nullopt;
  std::vector<std::string> names = split_names(home->anchor);
  std::size_t anchor_depth = names.size();
  std::vector<std::string> below = split_names(home->below);
  names.insert(names.end(), below.begin(), below.end());
  // The trash folder itself is never followed through a symlink.
  names.pop_back();
  std::size_t reached = 0;
  NativeHandle dir = nearest_existing(NativeHandle(::open("/", kFolderFlags)), names, &reached);
  *home_device = dir && on_device(dir.get(), device);
  if (!*home_device) return std::nullopt;
  *why = {RemovalFailure::trash_unavailable};
  if (reached < anchor_depth) return std::nullopt;  // no home folder to make it in
  for (std::size_t next = reached; next < names.size(); ++next) {
    dir = open_or_make(dir.get(), names[next], why);
    if (!dir) return std::nullopt;
  }
  dir = open_or_make(dir.get(), "Trash", why);
  TrashFolder folder;
  if (!dir || !on_device(dir.get(), device) || !open_halves(dir.get(), &folder, why)) {
    return std::nullopt;
  }
  return folder;
}

// The real absolute path of an open folder, checked by opening it again from
// the root, one name at a time without following symlinks.
std::optional<std::string> real_path_of(int dir, RemovalResult* why) {
  std::string link = "/proc/self/fd/" + std::to_string(dir);
  std::string path(PATH_MAX, '\0');
  ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size() || path[0] != '/') {
    if (length < 0 && errno == ENAMETOOLONG) {
      *why = FileResult{FileFailure::too_long};
    } else {
      *why = RemovalFailure::unknown_location;
    }
    return std::nullopt;
  }
  path.resize(static_cast<std::size_t>(length));
  NativeHandle top(::open("/", kFolderFlags));
  NativeHandle walked = top ? open_folders_beneath(top.get(), split_names(path)) : NativeHandle();
  struct statx expected, found;
  if (!walked || ::statx(dir, "", AT_EMPTY_PATH, STATX_INO, &expected) != 0 ||
      ::statx(walked.get(), "", AT_EMPTY_PATH, STATX_INO, &found) != 0 ||
      identity_of(expected) != identity_of(found)) {
    *why = {RemovalFailure::unknown_location};
    return std::nullopt;
  }
  return path;
}

// The trash at the top of the file system that holds `dir`.
std::optional<TrashFolder> top_trash_of(int dir, RemovalResult* why) {
  NativeHandle top = top_folder_of(dir);
  if (!top) {
    *why = {RemovalFailure::trash_unavailable};
    return std::nullopt;
  }
  TrashFolder folder;
  folder.top = real_path_of(top.get(), why);
  if (!folder.top) return std::nullopt;
  std::string uid = std::to_string(::getuid());
  // An administrator's shared `.Trash` is used only when it is a real folder
  // with the sticky bit; otherwise the user's own `.Trash-$uid`.
  // Either way the user's folder must be the user's own.
  NativeHandle shared(::openat(top.get(), ".Trash", kFolderFlags));
  struct stat st;
  if (shared && ::fstat(shared.get(), &st) == 0 && (st.st_mode & S_ISVTX)) {
    NativeHandle own = open_or_make(shared.get(), uid, why);
    if (own && owned(own.get()) && open_halves(own.get(), &folder, why)) return folder;
  }
  NativeHandle own = open_or_make(top.get(), ".Trash-" + uid, why);
  if (!own) return std::nullopt;
  if (!owned(own.get())) {
    *why = {RemovalFailure::trash_unavailable};
    return std::nullopt;
  }
  if (!open_halves(own.get(), &folder, why)) return std::nullopt;
  return folder;
}

// The path bytes with everything but unreserved characters and '/' escaped as
// %XX, as in URLs.
std::string percent_encoded(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      append_hex(c, 2, &out, true);
    }
  }
  return out;
}

// The value of the record's Path key: the file's real path, absolute for the
// home trash, relative to the top folder for a trash there.
std::optional<std::string> record_path(int dir, const std::string& name, const TrashFolder& trash,
                                       RemovalResult* why) {
  std::optional<std::string> folder = real_path_of(dir, why);
  if (!folder) return std::nullopt;
  std::string path = (*folder == "/" ? "" : *folder) + "/" + name;
  if (!trash.top) return path;
  std::string top = *trash.top == "/" ? "" : *trash.top;
  if (!path.starts_with(top + "/")) {
    *why = {RemovalFailure::unknown_location};
    return std::nullopt;
  }
  return path.substr(top.size() + 1);
}

std::string deletion_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// Names tried with a number before a random part takes over: after a few
// files of one name, a number more is unlikely to be free, and counting up
// through thousands of taken names would cost a try each.
constexpr int kNumberedTries = 10;
// Tries at the most, should every name be taken (the random ones never are).
constexpr int kMaxTries = 64;

// The trash name for the `attempt`th try: the file's own name, cut so that the
// record's name stays within the longest name a folder takes, then ".2", ".3"
// ... ".10", then a random part.
std::string trash_name(const std::string& name, int attempt) {
  std::string suffix;
  if (attempt >= kNumberedTries) {
    suffix = "." + random_suffix();
  } else if (attempt > 0) {
    suffix = "." + std::to_string(attempt + 1);
  }
  std::size_t room = NAME_MAX - kInfoSuffix.size() - suffix.size();
  std::size_t cut = std::min(name.size(), room);
  // Not in the middle of a UTF-8 sequence, which is at most 4 bytes long.
  for (int back = 0; back < 3 && cut > 0 && cut < name.size() &&
                     (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80;
       ++back) {
    --cut;
  }
  std::string_view kept(name.data(), cut);
  std::string trashed(kept.empty() || kept == "." || kept == ".." ? "_" : kept);
  trashed += suffix;
  return trashed;
}

// True when the record `info` in `trash` is one this program wrote, whose
// file never arrived and whose writer has ended for certain: a leftover of a
// killed run, to remove.
bool is_leftover_record(const TrashFolder& trash, const std::string& info,
                        const std::string& trashed) {
  struct stat st;
  if (::fstatat(trash.files.get(), trashed.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
      errno != ENOENT) {
    return false;
  }
  NativeHandle fd(::openat(trash.info.get(), info.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  char text[8192];
  ssize_t got = fd ? ::read(fd.get(), text, sizeof text) : -1;
  if (got <= 0) return false;
  std::optional<RecordWriter> writer =
      writer_of(std::string_view(text, static_cast<std::size_t>(got)));
  return writer && has_ended(*writer, this_writer(), process_start);
}

// Writes the whole record and closes it; false, with the reason, otherwise.
bool write_record(int fd, const std::string& text, RemovalResult* why) {
  if (int error = write_all(fd, text); error != 0) {
    *why = failure_from_errno(error);
    return false;
  }
  return true;
}

// A record created for a file, or why there is none.
struct Claim {
  enum { made, taken, failed } state = failed;
  FileIdentity record;  // the record made, to be told from any other later
};

// Creates the record `info` in `trash` exclusively and writes it whole; a
// record left behind by a killed run, whose file never arrived, gives its
// name back first.
Claim claim_name(const TrashFolder& trash, const std::string& info, const std::string& trashed,
                 const std::string& record, RemovalResult* why) {
  auto create = [&] {
    int fd = ::openat(trash.info.get(), info.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return std::pair{fd, fd < 0 ? errno : 0};
  };
  auto [fd, error] = create();
  if (error == EEXIST && is_leftover_record(trash, info, trashed) &&
      ::unlinkat(trash.info.get(), info.c_str(), 0) == 0) {
    std::tie(fd, error) = create();
  }
  Claim claim;
  if (error == EEXIST) {
    claim.state = Claim::taken;
    return claim;
  }
  if (fd < 0) {
    *why = failure_from_errno(error);
    if (why->is(FileFailure::denied)) *why = RemovalFailure::trash_unavailable;
    return claim;
  }
  struct stat st;
  bool written = ::fstat(fd, &st) == 0 && write_record(fd, record, why);
  if (::close(fd) != 0 && written) {
    *why = failure_from_errno(errno);
    written = false;
  }
  if (!written) {
    ::unlinkat(trash.info.get(), info.c_str(), 0);
    return claim;
  }
  claim.state = Claim::made;
  claim.record = identity_of(st);
  return claim;
}

// Removes the record `info` that `claim` made, but only while it is still
// that one: another run may have taken the name meanwhile.
void take_back(const TrashFolder& trash, const std::string& info, const Claim& claim) {
  struct stat st;
  if (::fstatat(trash.info.get(), info.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      identity_of(st) == claim.record) {
    ::unlinkat(trash.info.get(), info.c_str(), 0);
  }
}

// Puts back the file that arrived in the trash as `trashed` but must not stay
// there, and removes its record; when its name was taken meanwhile, it stays
// in the trash with its record, and the result says where.
void send_back(const TrashFolder& trash, const std::string& trashed, const std::string& info,
               const Claim& claim, int dir, const NativePath& name, RemovalResult* result) {
  if (move_entry(trash.files.get(), trashed, dir, name) == 0) {
    take_back(trash, info, claim);
  } else if (RemovalResult unknown;
             std::optional<std::string> files = real_path_of(trash.files.get(), &unknown)) {
    result->left_as = *files + "/" + trashed;
  }
}

// Moves the checked entry `name` of `dir` into `trash`, with its record.
Removal move_to(const TrashFolder& trash, int dir, const NativePath& name,
                const CheckedEntry& entry, const Expected& expected) {
  Removal removal;
  std::optional<std::string> path = record_path(dir, name, trash, &removal.result);
  if (!path) return removal;
  std::string record = "[Trash Info]\nPath=" + percent_encoded(*path) +
                       "\nDeletionDate=" + deletion_date() + "\n" + writer_line(this_writer());
  for (int attempt = 0; attempt < kMaxTries; ++attempt) {
    std::string trashed = trash_name(name, attempt);
    std::string info = trashed + std::string(kInfoSuffix);
    Claim claim = claim_name(trash, info, trashed, record, &removal.result);
    if (claim.state == Claim::taken) continue;
    if (claim.state == Claim::failed) return removal;
    test_pause("after-record");
    if (move_entry(dir, name, trash.files.get(), trashed) != 0) {
      int error = errno;
      take_back(trash, info, claim);
      if (error == EEXIST) continue;  // a file without its record holds the name
      removal.result =
          error == EXDEV ? RemovalResult{RemovalFailure::no_trash} : failure_from_errno(error);
      return removal;
    }
    test_pause("after-set-aside");
    // Not the file that was checked, or its kept file is not: back where it was.
    if (!arrived_as_checked(trash.files.get(), trashed, entry, expected)) {
      removal.result = {FileFailure::changed};
    } else if (!expected.kept_unchanged()) {
      removal.result = {RemovalFailure::kept_changed};
    }
    if (!removal.result.ok()) {
      send_back(trash, trashed, info, claim, dir, name, &removal.result);
      return removal;
    }
    removal.file_touched = !entry.is_link;
    struct statx stx;
    if (removal.file_touched &&
        ::statx(trash.files.get(), trashed.c_str(), AT_SYMLINK_NOFOLLOW, kStatxWanted, &stx) == 0) {
      removal.file_after = stamp_of(stx);
    }
    return removal;
  }
  // Every name taken, random ones too: something is wrong with this trash.
  removal.result = {RemovalFailure::trash_unavailable};
  return removal;
}

}  // namespace

Removal deltorecyclebin(const OpenFolder& folder, const NativePath& name,
                        const Expected& expected) {
  int dir = folder.handle();
  Removal removal;
  CheckedEntry entry;
  if (!check_entry(folder, name, expected, &entry, &removal.result)) return removal;

  RemovalResult why{RemovalFailure::no_trash};
  bool home_device = false;
  std::optional<TrashFolder> home = home_trash_on(entry.identity.device, &home_device, &why);
  if (home) {
    removal = move_to(*home, dir, name, entry, expected);
    // The same device can still be another mount of it: then its top trash.
    if (removal.result.failure != RemovalFailure::no_trash) return removal;
  } else if (home_device) {
    removal.result = why;
    return removal;
  }
  if (std::optional<TrashFolder> top = top_trash_of(dir, &why)) {
    return move_to(*top, dir, name, entry, expected);
  }
  removal.result = why;
  return removal;
}

}  // namespace brelvanto
