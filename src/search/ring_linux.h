// Linux only: the io_uring ring the reader submits through, and its slots.
// The ring is one submission queue and one completion queue shared with the
// kernel: entries are taken and submitted, completions taken in batches, and
// once a submission fails the ring is broken for good. The slots are what
// the ring's calls read from and write into: each holds one read job or one
// status call of the census at a time.
#pragma once

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>

#include <liburing.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "search/reading.h"
#include "search/reading_linux.h"

namespace brelvanto {

// Files, or names, in flight at once: enough for the kernel to overlap many
// waits, while every file in flight holds a descriptor.
constexpr unsigned kSlots = 64;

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
  bool checked = false;   // whether the file's status has shown it may be read
  bool uncached = false;  // whether its read asks that the pages it brings in not stay
  bool ok = false;
  struct statx stx {};
  ReadDone done;
};

// The slots, and which of them are free: the read jobs and the census's
// status calls take theirs from the one pool, so that neither can hand out
// a slot the other holds.
class SlotPool {
 public:
  explicit SlotPool(unsigned count);

  // A free slot, or nothing when every slot is taken.
  std::optional<unsigned> take();
  void give(unsigned s) { free_.push_back(s); }
  bool any_free() const { return !free_.empty(); }
  bool all_free() const { return free_.size() == slots_.size(); }

  Slot& operator[](unsigned s) { return slots_[s]; }

  // The slots themselves, for a broken ring that may still write into them.
  std::vector<Slot> release() { return std::move(slots_); }

 private:
  std::vector<Slot> slots_;
  std::vector<unsigned> free_;  // the last taken first
};

class Ring {
 public:
  // The data of a completion nobody waits for: a close, or advice.
  static constexpr std::uint64_t kLetGo = ~std::uint64_t{0};
  static constexpr std::uint64_t kAdvice = kLetGo - 1;

  // Room for every slot's one step, its advice and one close in flight, and
  // in the completion queue for a block of each of the files read side by
  // side (at most 256), with room to spare.
  static constexpr unsigned kEntries = 4 * kSlots;
  static constexpr unsigned kCompletions = 2 * kEntries;  // as the kernel sizes it

  // A ring set up by `setup`, submitted through `submit`.
  Ring(RingSetup setup, RingSubmit submit);
  // Exits the ring, unless it is kept (`keep_to_the_end`).
  ~Ring();
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  bool ready() const { return ready_; }
  // Set once a submission failed; nothing is submitted from then on.
  const std::optional<ReaderFault>& fault() const { return fault_; }
  // Once the ring is broken: the calls the kernel took and never completed,
  // which may still write into what they were given.
  std::size_t in_kernel() const { return in_kernel_; }
  // Keeps the ring to the end of the process, for a caller that must keep
  // the memory the kernel may still write into: exited, the ring's calls
  // would go on all the same.
  void keep_to_the_end() { kept_ = true; }
  // Closes submitted and not yet completed.
  std::size_t closing() const { return closing_; }

  // A free entry of the submission queue, submitting what is queued to make
  // room; null once the ring is broken.
  io_uring_sqe* entry();

  // Closes `fd` along with the next submissions, nobody waiting for it; at
  // once, as a plain call, when no entry can be had.
  void close_later(int fd);
  // Queues the advice that only a piece of `fd`'s file will be read (see
  // `advise_piece`), ahead of the read that follows it.
  void advise_piece_later(int fd);

  // The one place completions are taken, whatever was submitted: submits
  // what is queued, waits (unless `wait` is false) until at least one
  // completion is there, and takes all that are, in one batch, so that one
  // system call serves many. The closes and advice nobody waits for end
  // here, the closes counted off; every other completion goes to
  // `completed(data, res)`, with the data it was submitted with, once the
  // batch has left the completion queue, so that it may queue what follows.
  template <typename Completed>
  void drain(Completed completed, bool wait = true);

 private:
  // Whether `result`, of a submission, leaves the ring working. Once it does
  // not, the ring stops for good: nothing more is submitted, what the kernel
  // took is given time to complete (its completions arrive in memory shared
  // with the kernel, without a submission), and the fault is kept.
  bool submitted(int result);

  io_uring ring_{};
  bool ready_ = false;
  bool kept_ = false;
  RingSubmit submit_;
  std::optional<ReaderFault> fault_;
  std::size_t queued_ = 0;     // entries taken from the submission queue
  std::size_t taken_ = 0;      // completions taken
  std::size_t in_kernel_ = 0;  // once broken: what the kernel took and has not completed
  std::size_t closing_ = 0;    // closes submitted and not yet completed
};

template <typename Completed>
void Ring::drain(Completed completed, bool wait) {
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

}  // namespace brelvanto
