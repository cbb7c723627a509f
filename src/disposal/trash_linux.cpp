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

// `failure`, or, when the call that has just failed lacked a descriptor,
// that want: no trash is found or made without descriptors to look with.
std::unexpected<RemovalError> failed_as(RemovalFailure failure) {
  if (FileError error = error_from_errno(errno); short_of_descriptors(error)) {
    return removal_failed(error);
  }
  return removal_failed(failure);
}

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

// The home trash, for a file on `device`: none when the home trash's file
// system is another, judged by the nearest folder on its way that exists
// (then the home trash is not the file's trash), and a failure when it is the
// file's trash but cannot be had. Missing folders are created below the
// anchor, the trash's own folders never through a symlink.
RemovalResult<std::optional<TrashFolder>> home_trash_on(std::uint64_t device) {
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
  // A folder on the way not opened for want of a descriptor would make the
  // home trash look like another file system's.
  if (FileError error = error_from_errno(errno);
      reached < names.size() && short_of_descriptors(error)) {
    return removal_failed(error);
  }
  if (!dir || !on_device(dir.get(), device)) return std::nullopt;
  // No home folder to make it in.
  if (reached < anchor_depth) return removal_failed(RemovalFailure::trash_unavailable);
  names.emplace_back("Trash");
  for (std::size_t next = reached; next < names.size(); ++next) {
    RemovalResult<NativeHandle> child = open_or_make(dir.get(), names[next]);
    if (!child) return std::unexpected(child.error());
    dir = std::move(*child);
  }
  if (!on_device(dir.get(), device)) return removal_failed(RemovalFailure::trash_unavailable);
  return open_halves(dir.get(), std::nullopt);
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

std::string deletion_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The value of the record's Path key: the file's real path, absolute for the
// home trash, relative to the top folder for a trash there.
RemovalResult<std::string> record_path(int dir, const std::string& name, const TrashFolder& trash) {
  RemovalResult<std::string> folder = real_path_of(dir);
  if (!folder) return folder;
  std::string path = (*folder == "/" ? "" : *folder) + "/" + name;
  if (!trash.top) return path;
  std::string top = *trash.top == "/" ? "" : *trash.top;
  if (!path.starts_with(top + "/")) return removal_failed(RemovalFailure::unknown_location);
  return path.substr(top.size() + 1);
}

// The whole record of a file whose Path key is `path`, trashed now by this
// run.
std::string record_text(const std::string& path) {
  return "[Trash Info]\nPath=" + percent_encoded(path) + "\nDeletionDate=" + deletion_date() +
         "\n" + writer_line(this_writer());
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
    suffix.append(".").append(random_suffix());
  } else if (attempt > 0) {
    suffix.append(".").append(std::to_string(attempt + 1));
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

// A record created for a file, or why there is none.
struct Claim {
  bool taken = false;   // the name is another's: the next is to be tried
  FileIdentity record;  // the record made, to be told from any other later
};

// Creates the record `info` in `trash` exclusively and writes it whole; a
// record left behind by a killed run, whose file never arrived, gives its
// name back first.
RemovalResult<Claim> claim_name(const TrashFolder& trash, const std::string& info,
                                const std::string& trashed, const std::string& record) {
  auto create = [&] {
    int fd = ::openat(trash.info.get(), info.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return std::pair{NativeHandle(fd), fd < 0 ? errno : 0};
  };
  auto [fd, error] = create();
  if (error == EEXIST && is_leftover_record(trash, info, trashed) &&
      ::unlinkat(trash.info.get(), info.c_str(), 0) == 0) {
    std::tie(fd, error) = create();
  }
  if (error == EEXIST) return Claim{true, {}};
  if (!fd) {
    FileError failed = error_from_errno(error);
    if (failed.kind == FileFailure::denied)
      return removal_failed(RemovalFailure::trash_unavailable);
    return removal_failed(failed);
  }
  struct stat st;
  FileResult<> written = ::fstat(fd.get(), &st) == 0 ? write_all(fd.get(), record)
                                                     : std::unexpected(error_from_errno(errno));
  if (written && !fd.close()) written = std::unexpected(error_from_errno(errno));
  if (!written) {
    ::unlinkat(trash.info.get(), info.c_str(), 0);
    return removal_failed(written.error());
  }
  return Claim{false, identity_of(st)};
}

// One checked entry on its way into one trash: `name` in the folder `dir`.
class TrashMove {
 public:
  TrashMove(const TrashFolder& trash, int dir, const NativePath& name, const CheckedEntry& entry,
            const RemovalTerms& terms)
      : trash_(trash), dir_(dir), name_(name), entry_(entry), terms_(terms) {}

  // Moves the entry into the trash, with its record, under the first trash
  // name that is free.
  RemovalResult<Removal> run() {
    RemovalResult<std::string> path = record_path(dir_, name_, trash_);
    if (!path) return std::unexpected(path.error());
    std::string record = record_text(*path);
    for (int attempt = 0; attempt < kMaxTries; ++attempt) {
      std::optional<RemovalResult<Removal>> done = try_name(trash_name(name_, attempt), record);
      if (done) return std::move(*done);
    }
    // Every name taken, random ones too: something is wrong with this trash.
    return removal_failed(RemovalFailure::trash_unavailable);
  }

 private:
  // The move under the trash name `trashed`; none when a file or record
  // holds that name and the next is to be tried.
  std::optional<RemovalResult<Removal>> try_name(const std::string& trashed,
                                                 const std::string& record) {
    std::string info = trashed + std::string(kInfoSuffix);
    RemovalResult<Claim> claim = claim_name(trash_, info, trashed, record);
    if (!claim) return std::unexpected(claim.error());
    if (claim->taken) return std::nullopt;
    test_pause("after-record");
    if (FileResult<> moved = move_entry(dir_, name_, trash_.files.get(), trashed); !moved) {
      take_back(info, *claim);
      if (moved.error().code == EEXIST) return std::nullopt;  // a file without its record
      if (moved.error().code == EXDEV) return removal_failed(RemovalFailure::no_trash);
      return removal_failed(moved.error());
    }
    test_pause("after-set-aside");
    RemovalResult<Removal> arrived = check_arrival(trashed);
    if (!arrived) arrived.error().left_as = send_back(trashed, info, *claim);
    return arrived;
  }

  // What arrived in the trash as `trashed`, when it is the entry that was
  // checked and its kept file still is too.
  RemovalResult<Removal> check_arrival(const std::string& trashed) const {
    if (RemovalResult<> checked = check_moved(trash_.files.get(), trashed, entry_, terms_);
        !checked) {
      return std::unexpected(checked.error());
    }
    Removal removal;
    removal.file_touched = !entry_.is_link;
    struct statx stx;
    if (removal.file_touched && ::statx(trash_.files.get(), trashed.c_str(), AT_SYMLINK_NOFOLLOW,
                                        kStatxWanted, &stx) == 0) {
      removal.file_after = stamp_of(stx);
    }
    return removal;
  }

  // Removes the record `info` that `claim` made, but only while it is still
  // that one: another run may have taken the name meanwhile.
  void take_back(const std::string& info, const Claim& claim) const {
    struct stat st;
    if (::fstatat(trash_.info.get(), info.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        identity_of(st) == claim.record) {
      ::unlinkat(trash_.info.get(), info.c_str(), 0);
    }
  }

  // Puts back the file that arrived in the trash as `trashed` but must not
  // stay there, and removes its record. When its name was taken meanwhile,
  // it stays in the trash with its record: then where it is.
  NativePath send_back(const std::string& trashed, const std::string& info, const Claim& claim) {
    if (move_entry(trash_.files.get(), trashed, dir_, name_)) {
      take_back(info, claim);
      return {};
    }
    RemovalResult<std::string> files = real_path_of(trash_.files.get());
    return files ? *files + "/" + trashed : NativePath();
  }

  const TrashFolder& trash_;
  int dir_;
  const NativePath& name_;
  const CheckedEntry& entry_;
  const RemovalTerms& terms_;
};

}  // namespace

RemovalResult<Removal> deltorecyclebin(const OpenFolder& folder, const NativePath& name,
                                       const RemovalTerms& terms) {
  int dir = folder.handle();
  RemovalResult<CheckedEntry> entry = check_entry(folder, name, terms);
  if (!entry) return std::unexpected(entry.error());

  RemovalResult<std::optional<TrashFolder>> home = home_trash_on(entry->identity.device);
  if (!home) return std::unexpected(home.error());
  if (*home) {
    RemovalResult<Removal> removal = TrashMove(**home, dir, name, *entry, terms).run();
    // The same device can still be another mount of it: then its top trash.
    if (removal || !removal.error().is(RemovalFailure::no_trash)) return removal;
  }
  RemovalResult<TrashFolder> top = top_trash_of(dir);
  if (!top) return std::unexpected(top.error());
  return TrashMove(*top, dir, name, *entry, terms).run();
}

}  // namespace brelvanto
