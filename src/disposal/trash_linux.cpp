// The trash on Linux: the freedesktop.org trash (Trash specification 1.0),
// written by the program itself so that every step is taken relative to the
// folder that was checked, never through a path's text.
//
// A file goes to the home trash when it lives on the same file system, and
// otherwise to the trash at the top of its own file system
// (trash_folders_linux.h).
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
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files_linux.h"
#include "platform/seam.h"
#include "platform/text.h"
#include "disposal/checked_entry_linux.h"
#include "disposal/trash_folders_linux.h"
#include "disposal/trash_writer_linux.h"

namespace brelvanto {
namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";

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
      Attempt tried = try_name(trash_name(name_, attempt), record);
      if (auto* done = std::get_if<RemovalResult<Removal>>(&tried)) return std::move(*done);
    }
    // Every name taken, random ones too: something is wrong with this trash.
    return removal_failed(RemovalFailure::trash_unavailable);
  }

 private:
  // A trash name a file or a record holds already: the next is tried.
  struct NameTaken {};
  // How the move under one trash name went: its result, or the name taken.
  using Attempt = std::variant<RemovalResult<Removal>, NameTaken>;

  // The move under the trash name `trashed`.
  Attempt try_name(const std::string& trashed, const std::string& record) {
    std::string info = trashed + std::string(kInfoSuffix);
    RemovalResult<Claim> claim = claim_name(trash_, info, trashed, record);
    if (!claim) return RemovalResult<Removal>(std::unexpected(claim.error()));
    if (claim->taken) return NameTaken{};
    test_pause("after-record");
    if (FileResult<> moved = move_entry(dir_, name_, trash_.files.get(), trashed); !moved) {
      take_back(info, *claim);
      if (moved.error().code == EEXIST) return NameTaken{};  // a file without its record
      if (moved.error().code == EXDEV) {
        return RemovalResult<Removal>(removal_failed(RemovalFailure::no_trash));
      }
      return RemovalResult<Removal>(removal_failed(moved.error()));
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

  RemovalResult<HomeTrashFor> home = home_trash_on(entry->identity.device);
  if (!home) return std::unexpected(home.error());
  if (const TrashFolder* trash = std::get_if<TrashFolder>(&*home)) {
    RemovalResult<Removal> removal = TrashMove(*trash, dir, name, *entry, terms).run();
    // The same device can still be another mount of it: then its top trash.
    if (removal || !removal.error().is(RemovalFailure::no_trash)) return removal;
  }
  RemovalResult<TrashFolder> top = top_trash_of(dir);
  if (!top) return std::unexpected(top.error());
  return TrashMove(*top, dir, name, *entry, terms).run();
}

}  // namespace brelvanto
