// The walk on Linux: iterative, so no depth of tree can exhaust the stack,
// and relative to open folder descriptors, so paths longer than the kernel
// accepts still work. Each folder on the current branch keeps its
// descriptor to open the next sibling from; past a fixed number of open
// folders the shallowest ones are closed and, when needed again, reopened
// by walking down from the root. Where the system gives fewer descriptors,
// an open refused for want of one closes the shallowest open folder and is
// tried again, and the walk keeps that many fewer open from then on: a folder
// is left out only when it cannot be opened with no other held but the root
// and its parent. No trash folder is entered, by its name or its identity,
// and no symlink into one is reported: what lies there was thrown away
// already. The sizes of a folder's files are taken through
// the batch reader's status calls, many names at once where it has a ring,
// and while they are taken the walk lists on: each listed folder keeps a
// descriptor of its own until its files, in walk order, are reported (where
// the limit on descriptors leaves room for that).
#include "platform/files_linux.h"
#include "platform/trash_places_linux.h"
#include "search/walk.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brelvanto {
namespace {

constexpr std::size_t kMaxOpenFolders = 64;

// The least limit on open descriptors under which the walk lists on while
// the sizes of earlier folders are taken, each of them holding a descriptor
// meanwhile (the usual limit is 1,024). Under a lower one the walk waits
// for each folder's sizes and holds no descriptor beyond its own.
constexpr rlim_t kRoomToListOn = 256;

// Whether the process may open enough descriptors to list on (see above).
bool room_to_list_on() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= kRoomToListOn;
}

struct Frame {
  NativeHandle fd;              // empty while closed to stay within the budget
  std::string name;             // name within the parent; empty for the root
  std::size_t path_length = 0;  // length of this folder's path text
  std::vector<std::string> subfolders;
  std::size_t next = 0;
};

struct Listed {
  std::string name;
  unsigned char type;
};

// A listed folder whose files' sizes are being taken.
struct Pending {
  std::vector<Listed> entries;
  std::vector<NativePath*> files;  // into `entries`
  std::string prefix;              // the text its files' paths begin with
  NativeHandle fd;                 // its own, while its names are looked up
};

// All that `listing` lists; fails if it could not be started or reading it
// failed at any point: a listing cut short must not count as a complete one.
FileResult<std::vector<Listed>> read_listing(FileResult<UniqueListing> listing) {
  if (!listing) return std::unexpected(listing.error());
  std::vector<Listed> entries;
  errno = 0;
  while (const dirent* entry = ::readdir(listing->get())) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type});
    errno = 0;
  }
  if (errno != 0) return std::unexpected(error_from_errno(errno));
  return entries;
}

class Walker {
 public:
  Walker(const NativePath& root, BatchReader& reader, const WalkVisitor& visitor)
      : root_(root),
        reader_(reader),
        relative_start_(root_.ends_with('/') ? root_.size() : root_.size() + 1),
        visitor_(visitor),
        list_on_(room_to_list_on()) {}
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;
  // A walk cut short by an exception still takes back the folders it
  // queued: the reader would otherwise hand them to a walker that is gone.
  ~Walker() {
    if (!pending_.empty()) reader_.finish_statuses();
  }

  void run() {
    // No file's name holds a NUL byte; the system calls would stop at it.
    if (root_.find('\0') != std::string::npos) return;
    NativeHandle fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    // A root that is a trash folder, or lies in one, holds only what was
    // thrown away.
    if (!fd || ::fstat(fd.get(), &st) != 0) return;
    if (trash_.holds(fd.get())) {
      visitor_.root_left_out();
      return;
    }
    root_identity_ = identity_of(st);
    path_ = root_;
    frames_.push_back(Frame{std::move(fd), {}, path_.size(), {}, 0});
    visit(frames_.back());
    while (!frames_.empty()) {
      if (frames_.back().next == frames_.back().subfolders.size()) {
        pop();
      } else {
        descend();
      }
    }
    reader_.finish_statuses();
  }

 private:
  // Lists the newest frame's folder and keeps its subfolders for later; its
  // files are reported once their sizes have been taken, which the reader
  // does while the walk lists on, folder after folder in walk order.
  void visit(Frame& frame) {
    FileResult<std::vector<Listed>> entries =
        read_listing(with_descriptor([&] { return list_folder(frame.fd.get()); }));
    if (!entries) return;
    auto listed = std::make_unique<Pending>();
    listed->entries = std::move(*entries);
    for (Listed& entry : listed->entries) {
      unsigned char type = entry.type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(frame.fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      if (type == DT_LNK && trash_.leads_into(frame.fd.get(), entry.name.c_str())) {
        continue;  // a name of a thrown-away file is no file to keep or remove
      }
      if (type != DT_DIR) {
        listed->files.push_back(&entry.name);
      } else if (!trash_.contains(frame.fd.get(), entry.name)) {
        frame.subfolders.push_back(std::move(entry.name));
      }
    }
    if (list_on_ && listed->files.empty()) return;  // nothing to size, nothing waits on it
    start_entries_of(frame);
    listed->prefix = path_;
    // The folder's own descriptor while its names are looked up: the walk may
    // close the frame's before then. Without one it waits for the sizes.
    if (list_on_) {
      listed->fd = NativeHandle(::fcntl(frame.fd.get(), F_DUPFD_CLOEXEC, 0));
      list_on_ = static_cast<bool>(listed->fd);
      if (!list_on_) reader_.finish_statuses();  // the folders before it first
    }
    Pending& pending = *pending_.emplace_back(std::move(listed));
    // Sizes are taken with links followed; a link to a folder counts as a
    // folder that is never entered, and a size that cannot be read (a
    // dangling link, a file gone since the listing) leaves the file out.
    auto report = [this, &pending](std::vector<std::optional<EntryStatus>>&& statuses) {
      report_files(pending, statuses);
    };
    if (pending.fd) {
      reader_.queue_status_in(LookupFolder{.handle = pending.fd.get()}, pending.files, report);
    } else {
      report(reader_.status_in(LookupFolder{.handle = frame.fd.get()}, pending.files));
    }
  }

  // Reports the files of the oldest listed folder whose sizes are taken.
  void report_files(Pending& pending, const std::vector<std::optional<EntryStatus>>& statuses) {
    bool announced = false;
    for (std::size_t f = 0; f < pending.files.size(); ++f) {
      if (!statuses[f] || statuses[f]->folder) continue;
      if (!announced) {
        visitor_.folder(RootedPath{pending.prefix, relative_start_, root_identity_});
        announced = true;
      }
      visitor_.file(std::move(*pending.files[f]), statuses[f]->size);
    }
    pending_.pop_front();
  }

  // Sets `path_` to the text the paths of this folder's entries begin with.
  void start_entries_of(const Frame& frame) {
    path_.resize(frame.path_length);
    if (path_.empty() || path_.back() != '/') path_ += '/';
  }

  void descend() {
    Frame& parent = frames_.back();
    const std::string& name = parent.subfolders[parent.next++];
    if (!parent.fd && !reopen_top()) return;
    FileResult<NativeHandle> fd = with_descriptor([&]() -> FileResult<NativeHandle> {
      NativeHandle child(::openat(parent.fd.get(), name.c_str(), kFolderFlags));
      if (!child) return std::unexpected(error_from_errno(errno));
      return child;
    });
    // A trash reached by another name or path than its own (a bind mount of
    // it) is known by its identity.
    if (!fd || trash_.is_trash(fd->get())) return;
    start_entries_of(parent);
    path_ += name;
    frames_.push_back(Frame{std::move(*fd), name, path_.size(), {}, 0});
    if (++open_count_ > max_open_) close_shallowest();
    visit(frames_.back());
  }

  void pop() {
    if (frames_.back().fd) --open_count_;
    frames_.pop_back();
    if (lowest_open_ > frames_.size()) lowest_open_ = frames_.size();
  }

  // Frames 1..n hold descriptors from `lowest_open_` up; the root's is kept,
  // and so is the newest frame's. False when there is none other to close.
  bool close_shallowest() {
    while (lowest_open_ < frames_.size() && !frames_[lowest_open_].fd) ++lowest_open_;
    if (lowest_open_ + 1 >= frames_.size()) return false;
    frames_[lowest_open_].fd = NativeHandle();
    --open_count_;
    ++lowest_open_;
    return true;
  }

  // Calls `open` until what it gives is open, or it fails for anything but a
  // want of descriptors, or no folder is left to close for one. The folders
  // being sized give theirs back first, and the walk lists on no more; then
  // the shallowest open folders are closed, each lowering the number kept
  // open from then on.
  template <typename Open>
  auto with_descriptor(Open open) -> decltype(open()) {
    for (;;) {
      auto opened = open();
      if (opened || !short_of_descriptors(opened.error())) return opened;
      if (!pending_.empty()) {
        reader_.finish_statuses();
        list_on_ = false;
        continue;
      }
      if (!close_shallowest()) return opened;
      max_open_ = std::max<std::size_t>(open_count_, 1);
    }
  }

  // Opens the top frame's folder again from the root, without following
  // symlinks, after it was closed to stay within the budget.
  bool reopen_top() {
    std::vector<std::string> names;
    for (std::size_t i = 1; i < frames_.size(); ++i) names.push_back(frames_[i].name);
    FileResult<NativeHandle> fd =
        with_descriptor([&] { return open_folders_beneath(frames_.front().fd.get(), names); });
    if (!fd) return false;
    frames_.back().fd = std::move(*fd);
    ++open_count_;
    lowest_open_ = frames_.size() - 1;
    return true;
  }

  std::string root_;
  BatchReader& reader_;
  TrashFolders trash_;
  std::size_t relative_start_;  // where the names below the root begin
  FileIdentity root_identity_;
  const WalkVisitor& visitor_;
  std::vector<Frame> frames_;
  std::deque<std::unique_ptr<Pending>> pending_;  // listed, in walk order, not yet reported
  std::string path_;
  std::size_t open_count_ = 0;
  std::size_t max_open_ = kMaxOpenFolders;  // lowered where the system gives fewer
  std::size_t lowest_open_ = 1;
  bool list_on_;  // whether folders are listed while earlier ones are sized
};

}  // namespace

void walk_tree(const NativePath& root, BatchReader& reader, const WalkVisitor& visitor) {
  Walker(root, reader, visitor).run();
}

}  // namespace brelvanto
