// The walk on Linux: iterative, so no depth of tree can exhaust the stack,
// and relative to open folder descriptors, so paths longer than the kernel
// accepts still work. Each folder on the current branch keeps its
// descriptor to open the next sibling from; past a fixed number of open
// folders the shallowest ones are closed and, when needed again, reopened
// by walking down from the root. Where the system gives fewer descriptors,
// an open refused for want of one closes the shallowest open folder and is
// tried again, and the walk keeps that many fewer open from then on: a folder
// is left out only when it cannot be opened with no other held but the root
// and its parent. The user's trash folders are not entered: what lies there
// was thrown away already. The sizes of a folder's files are taken through
// the batch reader's status calls, many names at once where it has a ring.
#include "platform/files_linux.h"
#include "platform/trash_places_linux.h"
#include "search/walk.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brelvanto {
namespace {

constexpr std::size_t kMaxOpenFolders = 64;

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

// Whether a call failed for want of a descriptor, the process's or the
// system's, rather than for anything about the folder.
bool short_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

// All that `listing` lists, or false if it could not be started or reading
// it failed at any point: a listing cut short must not count as a complete one.
bool read_listing(FileResult<UniqueListing> listing, std::vector<Listed>* entries) {
  if (!listing) return false;
  errno = 0;
  while (const dirent* entry = ::readdir(listing->get())) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") entries->push_back({std::string(name), entry->d_type});
    errno = 0;
  }
  return errno == 0;
}

class Walker {
 public:
  Walker(const NativePath& root, BatchReader& reader, const WalkVisitor& visitor)
      : root_(root),
        reader_(reader),
        relative_start_(root_.ends_with('/') ? root_.size() : root_.size() + 1),
        visitor_(visitor) {}

  void run() {
    // No file's name holds a NUL byte; the system calls would stop at it.
    if (root_.find('\0') != std::string::npos) return;
    NativeHandle fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    // A root that is a trash folder, or lies in one, holds only what was
    // thrown away.
    if (!fd || ::fstat(fd.get(), &st) != 0 || trash_.holds(fd.get())) return;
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
  }

 private:
  // Lists the newest frame's folder, reports its files and keeps its
  // subfolders for later.
  void visit(Frame& frame) {
    std::vector<Listed> entries;
    if (!read_listing(with_descriptor([&] { return list_folder(frame.fd.get()); }), &entries)) {
      return;
    }
    std::vector<std::string*> files;
    for (Listed& entry : entries) {
      unsigned char type = entry.type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(frame.fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      if (type != DT_DIR) {
        files.push_back(&entry.name);
      } else if (!trash_.contains(frame.fd.get(), entry.name)) {
        frame.subfolders.push_back(std::move(entry.name));
      }
    }
    // Sizes are taken with links followed; a link to a folder counts as a
    // folder that is never entered, and a size that cannot be read (a
    // dangling link, a file gone since the listing) leaves the file out.
    std::vector<std::optional<EntryStatus>> statuses =
        reader_.status_in(LookupFolder{.handle = frame.fd.get()}, files);
    bool announced = false;
    for (std::size_t f = 0; f < files.size(); ++f) {
      if (!statuses[f] || statuses[f]->folder) continue;
      if (!announced) {
        announce(frame);
        announced = true;
      }
      visitor_.file(std::move(*files[f]), statuses[f]->size);
    }
  }

  // Sets `path_` to the text the paths of this folder's entries begin with.
  void start_entries_of(const Frame& frame) {
    path_.resize(frame.path_length);
    if (path_.empty() || path_.back() != '/') path_ += '/';
  }

  // Tells the visitor the text the paths of this folder's files begin with.
  void announce(const Frame& frame) {
    start_entries_of(frame);
    visitor_.folder(RootedPath{path_, relative_start_, root_identity_});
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
    if (!fd) return;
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
  // want of descriptors, or no folder is left to close for one. Each that
  // is closed for it lowers the number kept open from then on.
  template <typename Open>
  auto with_descriptor(Open open) -> decltype(open()) {
    for (;;) {
      auto opened = open();
      if (opened || !short_of_descriptors(static_cast<int>(opened.error().code)) ||
          !close_shallowest()) {
        return opened;
      }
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
  std::string path_;
  std::size_t open_count_ = 0;
  std::size_t max_open_ = kMaxOpenFolders;  // lowered where the system gives fewer
  std::size_t lowest_open_ = 1;
};

}  // namespace

void walk_tree(const NativePath& root, BatchReader& reader, const WalkVisitor& visitor) {
  Walker(root, reader, visitor).run();
}

}  // namespace brelvanto
