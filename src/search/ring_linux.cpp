// The io_uring ring and the reader's slots.
#include "search/ring_linux.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

namespace brelvanto {
namespace {

// Whether `result`, of a submission to the ring, is a success or an error to
// try again after (interrupted, busy). Any other error means the ring is
// broken.
bool ring_works(int result) {
  return result >= 0 || result == -EINTR || result == -EAGAIN || result == -EBUSY;
}

// How long a broken ring is given to finish what the kernel took before the
// reader gives up on it.
constexpr auto kSettleTime = std::chrono::seconds(10);

}  // namespace

SlotPool::SlotPool(unsigned count) : slots_(count) {
  for (unsigned s = count; s > 0; --s) free_.push_back(s - 1);
}

std::optional<unsigned> SlotPool::take() {
  if (free_.empty()) return std::nullopt;
  unsigned s = free_.back();
  free_.pop_back();
  return s;
}

// The slots' buffers are not registered with the ring: that would pin all of
// them in memory at once, while left untouched, a buffer a small search never
// uses costs nothing.
Ring::Ring(RingSetup setup, RingSubmit submit)
    : ready_(setup(kEntries, &ring_, 0) == 0), submit_(submit) {}

Ring::~Ring() {
  if (ready_ && !kept_) io_uring_queue_exit(&ring_);
}

io_uring_sqe* Ring::entry() {
  if (fault_) return nullptr;
  io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
  while (sqe == nullptr) {
    if (!submitted(submit_(&ring_, 0))) return nullptr;
    sqe = io_uring_get_sqe(&ring_);
  }
  ++queued_;
  return sqe;
}

void Ring::close_later(int fd) {
  io_uring_sqe* sqe = entry();
  if (sqe == nullptr) {
    ::close(fd);
    return;
  }
  io_uring_prep_close(sqe, fd);
  io_uring_sqe_set_data64(sqe, kLetGo);
  ++closing_;
}

// The kernel takes this advice as it takes the submission, before the read
// that follows it; were it ever taken later, the read would only bring in
// more than it asked for.
void Ring::advise_piece_later(int fd) {
  io_uring_sqe* sqe = entry();
  if (sqe == nullptr) return;
  io_uring_prep_fadvise(sqe, fd, 0, 0, POSIX_FADV_RANDOM);
  io_uring_sqe_set_data64(sqe, kAdvice);
}

bool Ring::submitted(int result) {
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

}  // namespace brelvanto
