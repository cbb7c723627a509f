// Reading many files at once on Linux, through one io_uring ring. Each job
// runs as a small state machine of its own in one of a fixed number of slots:
// the open and the read go through the ring, where the kernel carries those
// of all the slots at once; the status of the opened descriptor, which waits
// for nothing, is a plain call in between; the read of a piece of a file
// goes with the advice that no more will be read, and the close goes to the
// ring, nobody waiting for either. The census's status calls take the same
// ring and slots once they wait (status_calls_linux.h). One thread submits,
// and one function takes every completion, of whatever kind, many per system
// call (ring_linux.h).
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
// A job that need not keep its pages cached (ReadJob::keep_cached) is read
// with RWF_DONTCACHE, where the kernel (6.14 on) and the file system take
// it: the pages the read brings in leave the cache once copied out. Where
// they do not, a read that is refused for it (EOPNOTSUPP, the file's status
// already taken) is done again without it, as every read is from then on.
//
// Descriptors are a limited resource (the process's limit, and the system's).
// An open refused for want of one is not an unreadable file: the job waits,
// fewer files are kept in flight from then on, and it is tried again once the
// reader has closed some of its own. Only an open refused while the reader
// holds no descriptor at all fails the job.
#include "search/reading_linux.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <deque>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/files_linux.h"
#include "search/ring_linux.h"
#include "search/status_calls_linux.h"

namespace brelvanto {
namespace {

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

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
  UringReader(RingSetup setup, RingSubmit submit, std::chrono::nanoseconds quick_status)
      : ring_(setup, submit),
        own_(std::make_unique_for_overwrite<std::byte[]>(kSlots * kMaxOwnBuffer)),
        statuses_(ring_, slots_, *plain_, quick_status) {}
  UringReader(const UringReader&) = delete;
  UringReader& operator=(const UringReader&) = delete;
  ~UringReader() override {
    if (!ring_.ready()) return;
    if (ring_.in_kernel() > 0 || statuses_.in_flight()) {
      // The kernel may still write into the slots' buffers: they, and the
      // ring, are kept to the end of the process.
      abandon({std::move(own_), slots_.release()});
      ring_.keep_to_the_end();
    }
  }

  bool ready() const { return ring_.ready(); }
  const char* name() const override { return "io_uring"; }
  bool opens_by_name() const override { return !ring_.fault(); }
  std::optional<ReaderFault> fault() const override { return ring_.fault(); }

  void read_files(std::size_t count, const std::function<ReadJob(std::size_t)>& job,
                  const std::function<void(std::size_t, const ReadDone&)>& done) override {
    finish_statuses();                                    // the slots are all the jobs' from here
    std::deque<std::pair<std::size_t, ReadJob>> waiting;  // refused a descriptor, to try again
    std::size_t next = 0, active = 0;
    // A job whose open was refused for want of a descriptor waits while the
    // reader holds others, and no more are held than were held then.
    auto done_or_wait = [&](std::size_t index, const ReadJob& j, const ReadDone& result) {
      std::size_t held = active + ring_.closing();
      if (result.ok || !(result.open_error && short_of_descriptors(*result.open_error)) ||
          held == 0) {
        return done(index, result);
      }
      descriptors_ = held;
      waiting.emplace_back(index, j);
    };
    auto finished = [&](unsigned s) {
      Slot& slot = slots_[s];
      slots_.give(s);
      --active;
      done_or_wait(slot.job_index, slot.job, slot.done);
    };
    while (!ring_.fault() && (next < count || !waiting.empty() || active > 0)) {
      while (!ring_.fault() && (next < count || !waiting.empty()) && slots_.any_free() &&
             active + ring_.closing() < descriptors_) {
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
        unsigned s = *slots_.take();
        start(s, index, j);
        ++active;
      }
      if (active + ring_.closing() == 0) continue;  // nothing in flight to wait for
      ring_.drain(
          [&](std::uint64_t s, int res) { next_step(static_cast<unsigned>(s), res, finished); });
    }
    // No descriptor outlives the call.
    while (!ring_.fault() && ring_.closing() > 0) ring_.drain([](std::uint64_t, int) {});
  }

  std::vector<bool> read_blocks(std::span<FileReader* const> files, std::uint64_t offset,
                                std::size_t length, std::span<std::byte* const> blocks) override {
    std::vector<bool> ok(files.size(), false);
    std::vector<std::size_t> filled(files.size(), 0);
    std::size_t pending = 0;
    auto queue = [&](std::size_t k) {
      io_uring_sqe* sqe = ring_.entry();
      if (sqe == nullptr) return;
      io_uring_prep_read(sqe, files[k]->native_handle(), blocks[k] + filled[k],
                         static_cast<unsigned>(length - filled[k]), offset + filled[k]);
      io_uring_sqe_set_data64(sqe, k);
      ++pending;
    };
    for (std::size_t k = 0; k < files.size(); ++k) queue(k);
    while (!ring_.fault() && pending > 0) {
      ring_.drain([&](std::uint64_t k, int res) {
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
          ok[k] = true;
        }
      });
    }
    return ok;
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
    statuses_.queue(folder, names, sized);
  }

  void finish_statuses() override { statuses_.finish(); }

  // The blocks are read through the files' own descriptors: the ring keeps
  // nothing of them open.
  void done_with_blocks() override {}

 private:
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
    io_uring_sqe* sqe = ring_.entry();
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

  void read(unsigned s) {
    Slot& slot = slots_[s];
    slot.step = Step::read;
    io_uring_sqe* sqe = ring_.entry();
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
    slot.uncached = !slot.job.keep_cached && dont_cache_taken_;
    if (slot.uncached) sqe->rw_flags |= kDontCache;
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
      // The advice goes ahead of the read, which saves a system call of its own.
      if (slot.job.read_ahead() == ReadAhead::piece) ring_.advise_piece_later(slot.fd);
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
    if (res == -EOPNOTSUPP && slot.uncached) {
      dont_cache_taken_ = false;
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
    if (slot.fd >= 0) ring_.close_later(slot.fd);
    slot.fd = -1;
    slot.done.ok = slot.ok;
    slot.done.bytes = std::span<const std::byte>(slot.into, slot.job.length);
    finished(s);
  }

  Ring ring_;
  std::unique_ptr<std::byte[]> own_;  // kMaxOwnBuffer for each slot
  SlotPool slots_{kSlots};
  std::unique_ptr<BatchReader> plain_ = plain_batch_reader();
  StatusCalls statuses_;
  // How many descriptors the reader may hold, slots and closes in flight
  // together: no bound of its own until an open is refused for want of one.
  std::size_t descriptors_ = kUnbounded;
  // Whether reads may ask that their pages not stay cached: until one is
  // refused for it.
  bool dont_cache_taken_ = true;
};

}  // namespace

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
