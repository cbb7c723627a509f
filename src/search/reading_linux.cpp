// Reading many files at once on Linux, through one io_uring ring. Each job
// runs as a small state machine of its own in one of a fixed number of slots:
// the open and the read go through the ring, where the kernel carries those
// of all the slots at once; the status of the opened descriptor, which waits
// for nothing, is a plain call in between; the read of a piece of a file
// goes with the advice that no more will be read, and the close goes to the
// ring, nobody waiting for either. The census's status calls are plain
// calls while they come quickly, as they do when the inodes are in memory;
// once they wait, they take the same ring: a statx of each name relative to
// its folder's descriptor, links followed, one slot each, so that the ring's
// worker threads look up many names at once, those of several folders while
// the walk lists on. One thread submits, and one function takes every
// completion, of whatever kind, many per system call.
//
// A file is opened by its name in its folder where the grouping holds the
// folder open (see FolderHandles), so that the kernel looks up one name
// instead of the whole path; by its whole path otherwise, in one call that
// refuses a symlink anywhere on it. A path that holds one (a file that is a
// symlink, or a folder swapped for one since the walk) is left to the plain
// reader, which walks to it from the root without following any but the
// file's own name.
//
// The guards are those of a single read: the open does not block and follows
// links (as the census does); O_NOATIME where the file's owner allows it;
// the status comes from the open descriptor, never a second lookup by path;
// and nothing is read before that status shows a regular file of the counted
// size, except for a job that only sorts files, whose piece is read without
// the status: a system call per file that the ring cannot take without
// handing it to a worker thread, which costs more still. A path longer
// than the kernel takes is read by the plain reader, which can walk to it.
//
// Descriptors are a limited resource (the process's limit, and the system's).
// An open refused for want of one is not an unreadable file: the job waits,
// fewer files are kept in flight from then on, and it is tried again once the
// reader has closed some of its own. Only an open refused while the reader
// holds no descriptor at all fails the job.
#include "search/reading_linux.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <deque>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/files_linux.h"

namespace brelvanto {
namespace {

// Files, or names, in flight at once: enough for the kernel to overlap many
// waits, while every file in flight holds a descriptor.
constexpr unsigned kSlots = 64;
constexpr unsigned kEntries = 4 * kSlots;        // the submission queue
constexpr unsigned kCompletions = 2 * kEntries;  // the completion queue, as the kernel sizes it

// A folder of fewer names than this has too little to overlap to be worth the
// ring's hand-off: its names are looked up one after another.
constexpr std::size_t kWorthARing = 4;

// Folders whose names may be looked up at once, each holding a descriptor:
// enough to keep the ring's worker threads busy while the walk lists on.
constexpr std::size_t kMostQueuedFolders = 16;

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

// Whether `result`, of a submission to the ring, is a success or an error to
// try again after (interrupted, busy). Any other error means the ring is
// broken.
bool ring_works(int result) {
  return result >= 0 || result == -EINTR || result == -EAGAIN || result == -EBUSY;
}

// How long a broken ring is given to finish what the kernel took before the
// reader gives up on it.
constexpr auto kSettleTime = std::chrono::seconds(10);

enum class Step : std::uint8_t { open, read };

// A slot holds one job, or one status call of the census.
struct Slot {
  std::size_t job_index = 0;  // which job, or which name
  std::uint64_t folder = 0;   // for a name, which queued folder it is in

  ReadJob job;
  Step step = Step::open;
  int flags = 0;
  open_how how{};  // for an open by whole path, read as it is submitted
  int fd = -1;
  std::size_t filled = 0;
  std::byte* into = nullptr;
  bool checked = false;  // whether the file's status has shown it may be read
  bool ok = false;
  struct statx stx {};
  ReadDone done;
};

// What a broken ring may still write into.
struct Abandoned {
  std::unique_ptr<std::byte[]> own;
  std::vector<Slot> slots;
};

// Keeps `what` to the end of the process, never freed: freed, its memory
// could be handed out again while the kernel still writes into it.
void abandon(Abandoned what) {
  static std::vector<Abandoned>& kept = *std::make_unique<std::vector<Abandoned>>().release();
  kept.push_back(std::move(what));
}

class UringReader : public BatchReader {
 public:
  // Room in the ring for every slot's one step, its advice and one close in
  // flight, and in its completion queue for a block of each of the files
  // read side by side (at most 256), with room to spare. The slots' buffers
  // are not registered with the ring: that would pin all of them in memory
  // at once, while left untouched, a buffer a small search never uses costs
  // nothing.
  UringReader(RingSetup setup, RingSubmit submit, std::chrono::nanoseconds quick_status)
      : ready_(setup(kEntries, &ring_, 0) == 0),
        submit_(submit),
        quick_status_(quick_status),
        own_(std::make_unique_for_overwrite<std::byte[]>(kSlots * kMaxOwnBuffer)),
        slots_(kSlots) {}
  UringReader(const UringReader&) = delete;
  UringReader& operator=(const UringReader&) = delete;
  ~UringReader() override {
    if (!ready_) return;
    if (in_kernel_ > 0 || statuses_in_flight_ > 0) {
      // The kernel may still write into the slots' buffers: they, and the
      // ring, are kept to the end of the process.
      abandon({std::move(own_), std::move(slots_)});
      return;
    }
    io_uring_queue_exit(&ring_);
  }

  bool ready() const { return ready_; }
  const char* name() const override { return "io_uring"; }
  bool opens_by_name() const override { return !fault_; }
  std::optional<ReaderFault> fault() const override { return fault_; }

  void read_files(std::size_t count, const std::function<ReadJob(std::size_t)>& job,
                  const std::function<void(std::size_t, const ReadDone&)>& done) override {
    finish_statuses();  // the slots are all the reader's own from here
    std::vector<unsigned> free_slots = all_slots();
    std::deque<std::pair<std::size_t, ReadJob>> waiting;  // refused a descriptor, to try again
    std::size_t next = 0, active = 0;
    // A job whose open was refused for want of a descriptor waits while the
    // reader holds others, and no more are held than were held then.
    auto done_or_wait = [&](std::size_t index, const ReadJob& j, const ReadDone& result) {
      std::size_t held = active + closing_;
      if (result.ok || !(result.open_error && short_of_descriptors(*result.open_error)) ||
          held == 0) {
        return done(index, result);
      }
      descriptors_ = held;
      waiting.emplace_back(index, j);
    };
    auto finished = [&](unsigned s) {
      Slot& slot = slots_[s];
      free_slots.push_back(s);
      --active;
      done_or_wait(slot.job_index, slot.job, slot.done);
    };
    while (!fault_ && (next < count || !waiting.empty() || active > 0)) {
      while (!fault_ && (next < count || !waiting.empty()) && !free_slots.empty() &&
             active + closing_ < descriptors_) {
        std::size_t index = next;
        ReadJob j;
        if (!waiting.empty()) {
          std::tie(index, j) = waiting.front();
          waiting.pop_front();
        } else {
          j = job(next++);
        }
        // A path longer than the kernel takes is walked to by the plain
        // reader; a piece larger than a slot's buffer is read there too.
        if (j.path->path.size() >= PATH_MAX || (j.into == nullptr && j.length > kMaxOwnBuffer)) {
          plain_->read_files(
              1, [&](std::size_t) { return j; },
              [&](std::size_t, const ReadDone& r) { done_or_wait(index, j, r); });
          continue;
        }
        unsigned s = free_slots.back();
        free_slots.pop_back();
        start(s, index, j);
        ++active;
      }
      if (active + closing_ == 0) continue;  // nothing in flight to wait for
      drain([&](std::uint64_t s, int res) { next_step(static_cast<unsigned>(s), res, finished); });
    }
    // No descriptor outlives the call.
    while (!fault_ && closing_ > 0) drain([](std::uint64_t, int) {});
  }

  void read_blocks(std::span<FileReader* const> files, std::uint64_t offset, std::size_t length,
                   std::span<std::byte* const> blocks, std::vector<bool>* ok) override {
    ok->assign(files.size(), false);
    std::vector<std::size_t> filled(files.size(), 0);
    std::size_t pending = 0;
    auto queue = [&](std::size_t k) {
      io_uring_sqe* sqe = sqe_or_submit();
      if (sqe == nullptr) return;
      io_uring_prep_read(sqe, files[k]->native_handle(), blocks[k] + filled[k],
                         static_cast<unsigned>(length - filled[k]), offset + filled[k]);
      io_uring_sqe_set_data64(sqe, k);
      ++pending;
    };
    for (std::size_t k = 0; k < files.size(); ++k) queue(k);
    while (!fault_ && pending > 0) {
      drain([&](std::uint64_t k, int res) {
        --pending;
        if (res == -EAGAIN) {
          // A file system that will not read without blocking from the ring:
          // the same read, as a plain call.
          std::span<std::byte> rest(blocks[k] + filled[k], length - filled[k]);
          FileResult<std::size_t> got = files[k]->read_at(rest, offset + filled[k]);
          res = got ? static_cast<int>(*got) : -1;
        }
        if (res <= 0) return;
        filled[k] += static_cast<std::size_t>(res);
        if (filled[k] < length) {
          queue(k);  // a short read: the rest
        } else {
          (*ok)[k] = true;
        }
      });
    }
  }

  std::vector<std::optional<EntryStatus>> status_in(
      const LookupFolder& folder, std::span<const NativePath* const> names) override {
    std::vector<std::optional<EntryStatus>> statuses;
    queue_status_in(folder, names, [&](std::vector<std::optional<EntryStatus>>&& got) {
      statuses = std::move(got);
    });
    finish_statuses();
    return statuses;
  }

  void queue_status_in(const LookupFolder& folder, std::span<const NativePath* const> names,
                       const Sized& sized) override {
    QueuedFolder& queued = queued_folders_.emplace_back();
    queued.folder = folder;
    queued.names = names;
    queued.sized = sized;
    if (fault_) {
      queued.statuses.resize(names.size());  // none taken
      queued.submitted = queued.answered = names.size();
    } else if (names.size() < kWorthARing) {
      // Too few names to be worth the ring: looked up now, handed back in turn.
      queued.statuses = plain_->status_in(folder, names);
      queued.submitted = queued.answered = names.size();
    } else {
      queued.statuses.resize(names.size());
      look_up_while_quick(queued);
    }
    look_up(false);
    while (queued_folders_.size() > kMostQueuedFolders) look_up(true);
  }

  void finish_statuses() override {
    while (!queued_folders_.empty()) look_up(true);
  }

 private:
  struct QueuedFolder;

  // A free entry of the submission queue, submitting what is queued to make
  // room; null once the ring is broken.
  io_uring_sqe* sqe_or_submit() {
    if (fault_) return nullptr;
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    while (sqe == nullptr) {
      if (!submitted(submit_(&ring_, 0))) return nullptr;
      sqe = io_uring_get_sqe(&ring_);
    }
    ++queued_;
    return sqe;
  }

  // Whether `result`, of a submission, leaves the ring working. Once it does
  // not, the reader stops for good: nothing more is submitted, what the
  // kernel took is given time to complete (its completions arrive in memory
  // shared with the kernel, without a submission), and the fault is what
  // every later call answers.
  bool submitted(int result) {
    if (ring_works(result)) return true;
    fault_ = ReaderFault{-result};
    in_kernel_ = queued_ - taken_ - io_uring_sq_ready(&ring_);
    auto give_up = std::chrono::steady_clock::now() + kSettleTime;
    while (in_kernel_ > 0 && std::chrono::steady_clock::now() < give_up) {
      std::array<io_uring_cqe*, kCompletions> batch{};
      unsigned count = io_uring_peek_batch_cqe(&ring_, batch.data(), kCompletions);
      io_uring_cq_advance(&ring_, count);
      in_kernel_ -= std::min<std::size_t>(count, in_kernel_);
      if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Looks up names of `queued` on this thread, one plain call after another,
  // while they come quickly: on average within `quick_status_` each, as they
  // do when their inodes are in memory, and none taking ten times that. Then
  // a plain call costs less than the hand-off to the ring's worker threads.
  // Once they do not (they wait for the disk, or a file system's server),
  // the names left go to the ring, whose workers wait for many at once, and
  // so do those of the folders after it, until one whose first name the
  // kernel holds in memory.
  void look_up_while_quick(QueuedFolder& queued) {
    if (quick_status_.count() <= 0) return;
    if (waited_ && !name_in_memory(queued.folder.handle, queued.names[0]->c_str())) return;
    waited_ = false;
    const auto started = std::chrono::steady_clock::now();
    auto last = started;
    while (queued.submitted < queued.names.size()) {
      queued.statuses[queued.submitted] =
          plain_status_in(queued.folder, *queued.names[queued.submitted]);
      ++queued.submitted;
      const auto now = std::chrono::steady_clock::now();
      if (now - started > quick_status_ * queued.submitted || now - last > 10 * quick_status_) {
        waited_ = true;
        break;
      }
      last = now;
    }
    queued.answered = queued.submitted;
  }

  // Submits the status calls of the queued folders that free slots allow,
  // takes what has come (waiting for one at least when `wait` is set and
  // something is in flight), and hands back the folders at the front of the
  // queue whose names have all been looked up. Once the ring is broken,
  // every queued folder is handed back as it stands.
  void look_up(bool wait) {
    for (std::size_t f = 0; f < queued_folders_.size() && !idle_slots_.empty() && !fault_; ++f) {
      QueuedFolder& queued = queued_folders_[f];
      while (queued.submitted < queued.names.size() && !idle_slots_.empty()) {
        io_uring_sqe* sqe = sqe_or_submit();
        if (sqe == nullptr) break;
        unsigned s = idle_slots_.back();
        idle_slots_.pop_back();
        Slot& slot = slots_[s];
        slot.folder = first_queued_ + f;
        slot.job_index = queued.submitted++;
        io_uring_prep_statx(sqe, queued.folder.handle, queued.names[slot.job_index]->c_str(), 0,
                            STATX_TYPE | STATX_SIZE, &slot.stx);
        io_uring_sqe_set_data64(sqe, s);
        ++statuses_in_flight_;
      }
    }
    bool front_done = front_answered();
    if (statuses_in_flight_ > 0 && !fault_) {
      drain(
          [&](std::uint64_t s, int res) {
            Slot& slot = slots_[s];
            QueuedFolder& queued = queued_folders_[slot.folder - first_queued_];
            if (res == 0) {
              queued.statuses[slot.job_index] =
                  EntryStatus{S_ISDIR(slot.stx.stx_mode), slot.stx.stx_size};
            }
            ++queued.answered;
            idle_slots_.push_back(static_cast<unsigned>(s));
            --statuses_in_flight_;
          },
          wait && !front_done);
    }
    while (!queued_folders_.empty() && (fault_ || front_answered())) {
      QueuedFolder done = std::move(queued_folders_.front());
      queued_folders_.pop_front();
      ++first_queued_;
      done.sized(std::move(done.statuses));
    }
  }

  // Whether every name of the first queued folder has been looked up.
  bool front_answered() const {
    return !queued_folders_.empty() &&
           queued_folders_.front().answered == queued_folders_.front().names.size();
  }

  static std::vector<unsigned> all_slots() {
    std::vector<unsigned> free_slots;
    for (unsigned s = kSlots; s > 0; --s) free_slots.push_back(s - 1);
    return free_slots;
  }

  // The one place completions are taken, whatever was submitted: submits
  // what is queued, waits (unless `wait` is false) until at least one
  // completion is there, and takes all that are, in one batch, so that one
  // system call serves many. The closes and advice nobody waits for end
  // here, the closes counted off; every other completion goes to
  // `completed(data, res)`, with the data it was submitted with, once the
  // batch has left the completion queue, so that it may queue what follows.
  template <typename Completed>
  void drain(Completed completed, bool wait = true) {
    io_uring_cqe* cqe = nullptr;
    do {
      if (!submitted(submit_(&ring_, wait ? 1 : 0))) return;
    } while (io_uring_peek_cqe(&ring_, &cqe) != 0 && wait);
    std::array<io_uring_cqe*, kCompletions> batch{};
    unsigned count = io_uring_peek_batch_cqe(&ring_, batch.data(), kCompletions);
    taken_ += count;
    std::array<std::pair<std::uint64_t, int>, kCompletions> taken{};
    for (unsigned c = 0; c < count; ++c) {
      taken[c] = {io_uring_cqe_get_data64(batch[c]), batch[c]->res};
    }
    io_uring_cq_advance(&ring_, count);
    for (unsigned c = 0; c < count; ++c) {
      auto [data, res] = taken[c];
      if (data == kLetGo) {
        --closing_;
      } else if (data != kAdvice) {
        completed(data, res);
      }
    }
  }

  void start(unsigned s, std::size_t index, const ReadJob& job) {
    Slot& slot = slots_[s];
    slot = Slot{};
    slot.job_index = index;
    slot.job = job;
    slot.flags = kReadFlags | O_NOATIME;
    slot.into = job.into != nullptr ? job.into : own_.get() + s * kMaxOwnBuffer;
    open(s);
  }

  void open(unsigned s) {
    Slot& slot = slots_[s];
    slot.step = Step::open;
    io_uring_sqe* sqe = sqe_or_submit();
    if (sqe == nullptr) return;
    if (slot.job.name != nullptr) {
      io_uring_prep_openat(sqe, slot.job.folder, slot.job.name->c_str(), slot.flags, 0);
    } else {
      slot.how = open_how{.flags = static_cast<std::uint64_t>(slot.flags),
                          .mode = 0,
                          .resolve = RESOLVE_NO_SYMLINKS};
      io_uring_prep_openat2(sqe, AT_FDCWD, slot.job.path->path.c_str(), &slot.how);
    }
    io_uring_sqe_set_data64(sqe, s);
  }

  // Queues, ahead of slot `s`'s read, the advice that only a piece of its
  // file will be read (see `advise_piece`), which saves a system call of its
  // own. The kernel takes this advice as it takes the submission, before the
  // read that follows it; were it ever taken later, the read would only
  // bring in more than it asked for.
  void queue_piece_advice(unsigned s) {
    io_uring_sqe* sqe = sqe_or_submit();
    if (sqe == nullptr) return;
    io_uring_prep_fadvise(sqe, slots_[s].fd, 0, 0, POSIX_FADV_RANDOM);
    io_uring_sqe_set_data64(sqe, kAdvice);
  }

  void read(unsigned s) {
    Slot& slot = slots_[s];
    slot.step = Step::read;
    io_uring_sqe* sqe = sqe_or_submit();
    if (sqe == nullptr) return;
    std::byte* at = slot.into + slot.filled;
    auto left = static_cast<unsigned>(slot.job.length - slot.filled);
    std::uint64_t offset = slot.job.offset + slot.filled;
    io_uring_prep_read(sqe, slot.fd, at, left, offset);
    // Unchecked, the read must not wait. That also limits it to files whose
    // driver can be asked not to wait: regular files, block devices, devices
    // such as /dev/zero. A FIFO, a terminal or the kernel's log put
    // in a file's place refuses it (EOPNOTSUPP) and is then found to be no
    // regular file before anything is read from it; the ring would otherwise
    // take what a FIFO or terminal holds, or wait on it for good, as it waits
    // on what it can poll even when opened without blocking.
    if (!slot.checked) sqe->rw_flags = RWF_NOWAIT;
    io_uring_sqe_set_data64(sqe, s);
  }

  // Queues the step that follows slot `s`'s completion `res`, or calls
  // `finished(s)` when its job is over.
  template <typename Finished>
  void next_step(unsigned s, int res, Finished finished) {
    Slot& slot = slots_[s];
    if (slot.step == Step::open) {
      if (res == -EPERM && (slot.flags & O_NOATIME)) {
        slot.flags &= ~O_NOATIME;  // only allowed on one's own files
        open(s);
        return;
      }
      if (res < 0 && slot.job.name == nullptr && walk_without_links_instead(-res))
        return read_plainly(s, finished);
      if (res < 0) {
        slot.done.open_error = error_from_errno(-res);
        return finish(s, finished);
      }
      slot.fd = res;
      // A job that only sorts is read at once, without waiting; only if its
      // bytes cannot be had so is the status taken (below).
      slot.checked = !slot.job.sorts_only;
      if (slot.checked && !accept(slot)) return finish(s, finished);
      if (slot.job.length == 0) {
        slot.ok = true;
        return finish(s, finished);
      }
      if (slot.job.read_ahead() == ReadAhead::piece) queue_piece_advice(s);
      return read(s);
    }
    // A read. One that could not be done without waiting, the file unchecked
    // (its bytes not in memory yet, a file system that cannot say, or not a
    // regular file), is done again as any other once the status shows it
    // may be. Cold, this costs one more trip through the ring, not a second
    // wait on the disk.
    if (res < 0 && !slot.checked) {
      slot.checked = true;
      if (!accept(slot)) return finish(s, finished);
      return read(s);
    }
    // A file system that will not read without blocking from the ring gets
    // the same read as a plain call.
    if (res == -EAGAIN) {
      res =
          static_cast<int>(::pread(slot.fd, slot.into + slot.filled, slot.job.length - slot.filled,
                                   static_cast<off_t>(slot.job.offset + slot.filled)));
    }
    if (res > 0) slot.filled += static_cast<std::size_t>(res);
    if (res > 0 && slot.filled < slot.job.length) return read(s);  // a short read: the rest
    slot.ok = res > 0;
    finish(s, finished);
  }

  // Whether the opened file may be read: a regular file of the counted size.
  // Its stamp is kept either way. The status of the descriptor just opened
  // waits for nothing, its inode being in memory by now, and taken here it
  // costs no hand-off to the ring's worker threads, where a status call
  // always goes.
  static bool accept(Slot& slot) {
    if (::statx(slot.fd, "", AT_EMPTY_PATH, kStatxWanted, &slot.stx) != 0) return false;
    slot.done.stamp = stamp_of(slot.stx);
    slot.done.created_ns = created_of(slot.fd, slot.stx);
    return S_ISREG(slot.stx.stx_mode) && slot.done.stamp->size == slot.job.size;
  }

  // Slot `s`'s job as the plain reader does it, its bytes where the slot's
  // would be.
  template <typename Finished>
  void read_plainly(unsigned s, Finished finished) {
    Slot& slot = slots_[s];
    plain_->read_files(
        1, [&](std::size_t) { return slot.job; },
        [&](std::size_t, const ReadDone& result) {
          slot.done = result;
          slot.ok = result.ok;
          if (result.ok && result.bytes.data() != slot.into) {
            std::copy(result.bytes.begin(), result.bytes.end(), slot.into);
          }
        });
    finish(s, finished);
  }

  // Hands the job over, its file closed by the ring along with the next
  // submissions: nobody waits for a close, and its completion is let go.
  template <typename Finished>
  void finish(unsigned s, Finished finished) {
    Slot& slot = slots_[s];
    if (slot.fd >= 0) {
      if (io_uring_sqe* sqe = sqe_or_submit()) {
        io_uring_prep_close(sqe, slot.fd);
        io_uring_sqe_set_data64(sqe, kLetGo);
        ++closing_;
      } else {
        ::close(slot.fd);
      }
    }
    slot.fd = -1;
    slot.done.ok = slot.ok;
    slot.done.bytes = std::span<const std::byte>(slot.into, slot.job.length);
    finished(s);
  }

  static constexpr std::uint64_t kLetGo = ~std::uint64_t{0};  // a close nobody waits for
  static constexpr std::uint64_t kAdvice = kLetGo - 1;        // advice nobody waits for

  io_uring ring_{};
  bool ready_ = false;
  RingSubmit submit_;
  std::chrono::nanoseconds quick_status_;
  // Whether the census's status calls were found to wait: from then on a
  // folder's go to the ring, unless the kernel holds its first name.
  bool waited_ = false;
  std::optional<ReaderFault> fault_;
  std::size_t queued_ = 0;     // entries taken from the submission queue
  std::size_t taken_ = 0;      // completions taken
  std::size_t in_kernel_ = 0;  // once broken: what the kernel took and has not completed
  std::size_t closing_ = 0;    // closes submitted and not yet completed
  // How many descriptors the reader may hold, slots and closes in flight
  // together: no bound of its own until an open is refused for want of one.
  std::size_t descriptors_ = kUnbounded;
  std::unique_ptr<std::byte[]> own_;  // kMaxOwnBuffer for each slot
  std::vector<Slot> slots_;
  std::unique_ptr<BatchReader> plain_ = plain_batch_reader();

  // The census's folders whose names are being looked up, in the order they
  // were queued; the first was the `first_queued_`th queued.
  struct QueuedFolder {
    LookupFolder folder;
    std::span<const NativePath* const> names;
    std::vector<std::optional<EntryStatus>> statuses;
    std::size_t submitted = 0;  // names looked up here, then those gone to the ring
    std::size_t answered = 0;   // names whose status call has come back
    Sized sized;
  };
  std::deque<QueuedFolder> queued_folders_;
  std::uint64_t first_queued_ = 0;
  std::size_t statuses_in_flight_ = 0;
  std::vector<unsigned> idle_slots_ = all_slots();  // the slots no status call holds
};

}  // namespace

std::optional<EntryStatus> plain_status_in(const LookupFolder& folder, const NativePath& name) {
  struct stat st;
  if (::fstatat(folder.handle, name.c_str(), &st, 0) != 0) return std::nullopt;
  return EntryStatus{S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

std::unique_ptr<BatchReader> make_batch_reader(RingSetup setup, RingSubmit submit,
                                               std::chrono::nanoseconds quick_status) {
  auto reader = std::make_unique<UringReader>(setup, submit, quick_status);
  if (!reader->ready()) return plain_batch_reader();
  return reader;
}

std::unique_ptr<BatchReader> make_batch_reader() {
  // A process short of descriptors is no worse off reading one file at a
  // time, and its walk must not find its last few taken by the ring.
  std::optional<std::size_t> free = descriptors_free();
  if (free && *free < kLeastDescriptors + 1) return plain_batch_reader();
  return make_batch_reader(io_uring_queue_init, io_uring_submit_and_wait);
}

}  // namespace brelvanto
