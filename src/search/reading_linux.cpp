// Reading many files at once on Linux, through io_uring. Each job runs as a
// small state machine of its own in one of a fixed number of slots: the open
// and the read go through the ring, where the kernel carries those of all the
// slots at once; the status of the opened descriptor and the close, which
// wait for nothing, are plain calls in between. One thread submits and reaps,
// many completions per system call.
//
// The guards are those of a single read: the open does not block and follows
// links (as the census does); O_NOATIME where the file's owner allows it;
// the status comes from the open descriptor, never a second lookup by path;
// and nothing is read before that status shows a regular file of the counted
// size (and, where asked, the very stamp the file must have). A path longer
// than the kernel takes is read by the plain reader, which can walk to it.
//
// Descriptors are a limited resource (the process's limit, and the system's).
// An open refused for want of one is not an unreadable file: the job waits,
// fewer files are kept in flight from then on, and it is tried again once the
// reader has closed some of its own. Only an open refused while the reader
// holds no descriptor at all fails the job.
#include "search/reading_linux.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files_linux.h"
#include "platform/terminal.h"

namespace brelvanto {
namespace {

// Files in flight at once, measured on the bench corpora: 32 was slower than
// 64 (small-quarter 0.88 s against 0.73 s warm), and 128 no faster beyond the
// noise (0.66 s; same64k 0.22 s against 0.21 s) while it keeps twice as many
// descriptors open.
constexpr unsigned kSlots = 64;
constexpr unsigned kEntries = 4 * kSlots;        // the submission queue
constexpr unsigned kCompletions = 2 * kEntries;  // the completion queue, as the kernel sizes it

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

// Whether an open failed for want of a descriptor, the process's or the
// system's, rather than for anything about the file.
bool short_of_descriptors(const FileResult& why) {
  return why.failure == FileFailure::other && (why.code == EMFILE || why.code == ENFILE);
}

enum class Step : std::uint8_t { open, read };

struct Slot {
  std::size_t job_index = 0;
  ReadJob job;
  Step step = Step::open;
  int flags = 0;
  int fd = -1;
  std::size_t filled = 0;
  std::byte* into = nullptr;
  bool ok = false;
  struct statx stx {};
  ReadDone done;
};

class UringReader : public BatchReader {
 public:
  // Room in the ring for every slot's one step and one close in flight, and
  // in its completion queue for a block of each of the files read side by
  // side (at most 256), with room to spare. The slots' buffers are not
  // registered with the ring: that pins all of them in memory at once (1 MiB)
  // and measured no faster, and left untouched, a buffer a small search never
  // uses costs nothing.
  explicit UringReader(RingSetup setup)
      : ready_(setup(kEntries, &ring_, 0) == 0),
        own_(std::make_unique_for_overwrite<std::byte[]>(kSlots * kMaxOwnBuffer)),
        slots_(kSlots) {}
  ~UringReader() override {
    if (ready_) io_uring_queue_exit(&ring_);
  }

  bool ready() const { return ready_; }
  const char* name() const override { return "io_uring"; }

  void read_files(std::size_t count, const std::function<ReadJob(std::size_t)>& job,
                  const std::function<void(std::size_t, const ReadDone&)>& done) override {
    std::vector<unsigned> free_slots;
    for (unsigned s = kSlots; s > 0; --s) free_slots.push_back(s - 1);
    std::deque<std::pair<std::size_t, ReadJob>> waiting;  // refused a descriptor, to try again
    std::size_t next = 0, active = 0;
    // A job whose open was refused for want of a descriptor waits while the
    // reader holds others, and no more are held than were held then.
    auto done_or_wait = [&](std::size_t index, const ReadJob& j, const ReadDone& result) {
      std::size_t held = active + closing_;
      if (result.ok || !short_of_descriptors(result.why) || held == 0) return done(index, result);
      descriptors_ = held;
      waiting.emplace_back(index, j);
    };
    while (next < count || !waiting.empty() || active > 0) {
      while ((next < count || !waiting.empty()) && !free_slots.empty() &&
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
      reap([&](unsigned s) {
        Slot& slot = slots_[s];
        free_slots.push_back(s);
        --active;
        done_or_wait(slot.job_index, slot.job, slot.done);
      });
    }
    // No descriptor outlives the call.
    while (closing_ > 0) reap([](unsigned) {});
  }

  void read_blocks(std::span<FileReader* const> files, std::uint64_t offset, std::size_t length,
                   std::span<std::byte* const> blocks, std::vector<bool>* ok) override {
    ok->assign(files.size(), false);
    std::vector<std::size_t> filled(files.size(), 0);
    std::size_t pending = 0;
    auto queue = [&](std::size_t k) {
      io_uring_sqe* sqe = sqe_or_submit();
      io_uring_prep_read(sqe, static_cast<int>(files[k]->native_handle()), blocks[k] + filled[k],
                         static_cast<unsigned>(length - filled[k]), offset + filled[k]);
      io_uring_sqe_set_data64(sqe, k);
      ++pending;
    };
    for (std::size_t k = 0; k < files.size(); ++k) queue(k);
    while (pending > 0) {
      wait_one();
      io_uring_cqe* batch[kCompletions];
      unsigned count = io_uring_peek_batch_cqe(&ring_, batch, kCompletions);
      std::vector<std::pair<std::size_t, int>> completed;
      for (unsigned c = 0; c < count; ++c) {
        completed.emplace_back(io_uring_cqe_get_data64(batch[c]), batch[c]->res);
      }
      io_uring_cq_advance(&ring_, count);
      for (auto [k, res] : completed) {
        if (k >= files.size()) continue;  // not one of these reads
        --pending;
        if (res == -EAGAIN) {
          // A file system that will not read without blocking from the ring:
          // the same read, as a plain call.
          std::span<std::byte> rest(blocks[k] + filled[k], length - filled[k]);
          res = static_cast<int>(files[k]->read_at(rest, offset + filled[k]));
        }
        if (res <= 0) continue;
        filled[k] += static_cast<std::size_t>(res);
        if (filled[k] < length) {
          queue(k);  // a short read: the rest
        } else {
          (*ok)[k] = true;
        }
      }
    }
  }

 private:
  io_uring_sqe* sqe_or_submit() {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    while (sqe == nullptr) {
      check_ring(io_uring_submit(&ring_));
      sqe = io_uring_get_sqe(&ring_);
    }
    return sqe;
  }

  // Submits what is queued and waits until at least one completion is there.
  void wait_one() {
    io_uring_cqe* cqe = nullptr;
    do {
      check_ring(io_uring_submit_and_wait(&ring_, 1));
    } while (io_uring_peek_cqe(&ring_, &cqe) != 0);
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
    io_uring_prep_openat(sqe, AT_FDCWD, slot.job.path->path.c_str(), slot.flags, 0);
    io_uring_sqe_set_data64(sqe, s);
  }

  void read(unsigned s) {
    Slot& slot = slots_[s];
    slot.step = Step::read;
    io_uring_sqe* sqe = sqe_or_submit();
    std::byte* at = slot.into + slot.filled;
    auto left = static_cast<unsigned>(slot.job.length - slot.filled);
    std::uint64_t offset = slot.job.offset + slot.filled;
    io_uring_prep_read(sqe, slot.fd, at, left, offset);
    io_uring_sqe_set_data64(sqe, s);
  }

  // Submits what is queued, waits for at least one completion, and takes all
  // that are there, queueing the step that follows each; calls
  // `finished(slot)` when a job is over.
  template <typename Finished>
  void reap(Finished finished) {
    wait_one();
    // Taken in a batch, so that one system call serves many completions.
    io_uring_cqe* batch[kCompletions];
    unsigned count = io_uring_peek_batch_cqe(&ring_, batch, kCompletions);
    std::vector<std::pair<unsigned, int>> completed;
    completed.reserve(count);
    for (unsigned c = 0; c < count; ++c) {
      completed.emplace_back(static_cast<unsigned>(io_uring_cqe_get_data64(batch[c])),
                             batch[c]->res);
    }
    io_uring_cq_advance(&ring_, count);
    for (auto [s, res] : completed) {
      if (s == kLetGo) {
        --closing_;
      } else {
        next_step(s, res, finished);
      }
    }
  }

  template <typename Finished>
  void next_step(unsigned s, int res, Finished finished) {
    Slot& slot = slots_[s];
    if (slot.step == Step::open) {
      if (res == -EPERM && (slot.flags & O_NOATIME)) {
        slot.flags &= ~O_NOATIME;  // only allowed on one's own files
        open(s);
        return;
      }
      if (res < 0) {
        slot.done.why = failure_from_errno(-res);
        return finish(s, finished);
      }
      slot.fd = res;
      // The status of the descriptor just opened: its inode is in memory by
      // now, so this waits for nothing, and done here it costs no hand-off
      // to the ring's worker threads, where a status call always goes.
      if (::statx(slot.fd, "", AT_EMPTY_PATH, kStatxWanted, &slot.stx) != 0 || !accept(slot)) {
        return finish(s, finished);
      }
      if (slot.job.length == 0) {
        slot.ok = true;
        return finish(s, finished);
      }
      return read(s);
    }
    // A read. A file system that will not read without blocking from the
    // ring gets the same read as a plain call.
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

  // Whether the opened file may be read: a regular file of the counted size,
  // with the stamp it must have. Its stamp is kept either way.
  static bool accept(Slot& slot) {
    slot.done.stamp = stamp_of(slot.stx);
    slot.done.created_ns = created_of(slot.fd, slot.stx);
    return S_ISREG(slot.stx.stx_mode) && slot.done.stamp.size == slot.job.size &&
           (slot.job.must_be == nullptr || *slot.job.must_be == slot.done.stamp);
  }

  // Hands the job over, its file closed by the ring along with the next
  // submissions: nobody waits for a close, and its completion is let go.
  template <typename Finished>
  void finish(unsigned s, Finished finished) {
    Slot& slot = slots_[s];
    if (slot.fd >= 0) {
      io_uring_sqe* sqe = sqe_or_submit();
      io_uring_prep_close(sqe, slot.fd);
      io_uring_sqe_set_data64(sqe, kLetGo);
      ++closing_;
    }
    slot.fd = -1;
    slot.done.ok = slot.ok;
    slot.done.bytes = std::span<const std::byte>(slot.into, slot.job.length);
    finished(s);
  }

  static constexpr unsigned kLetGo = ~0u;  // a completion nobody waits for

  io_uring ring_{};
  bool ready_ = false;
  std::size_t closing_ = 0;  // closes submitted and not yet completed
  // How many descriptors the reader may hold, slots and closes in flight
  // together: no bound of its own until an open is refused for want of one.
  std::size_t descriptors_ = kUnbounded;
  std::unique_ptr<std::byte[]> own_;  // kMaxOwnBuffer for each slot
  std::vector<Slot> slots_;
  std::unique_ptr<BatchReader> plain_ = plain_batch_reader();
};

}  // namespace

void check_ring(int result) {
  if (result >= 0 || result == -EINTR || result == -EAGAIN || result == -EBUSY) return;
  // The kernel may still be writing into buffers that returning would free:
  // the only safe way on is to stop, before anything is removed. On a
  // terminal, the progress line is erased first.
  if (error_is_terminal()) std::fputs("\r\x1b[K", stderr);
  std::fprintf(stderr, "brelvanto: io_uring 出错 (%s),在删除任何文件之前停止\n",
               std::strerror(-result));
  std::_Exit(EXIT_FAILURE);
}

std::unique_ptr<BatchReader> make_batch_reader(RingSetup setup) {
  auto reader = std::make_unique<UringReader>(setup);
  if (!reader->ready()) return plain_batch_reader();
  return reader;
}

std::unique_ptr<BatchReader> make_batch_reader() { return make_batch_reader(io_uring_queue_init); }

}  // namespace brelvanto
