// The census's status calls through the ring.
#include "search/status_calls_linux.h"

#include <sys/stat.h>

#include <utility>

#include "platform/files_linux.h"

namespace brelvanto {
namespace {

// A folder of fewer names than this has too little to overlap to be worth the
// ring's hand-off: its names are looked up one after another.
constexpr std::size_t kWorthARing = 4;

// Folders whose names may be looked up at once, each holding a descriptor:
// enough to keep the ring's worker threads busy while the walk lists on.
constexpr std::size_t kMostQueuedFolders = 16;

}  // namespace

void StatusCalls::queue(const LookupFolder& folder, std::span<const NativePath* const> names,
                        const BatchReader::Sized& sized) {
  QueuedFolder& queued = queued_.emplace_back();
  queued.folder = folder;
  queued.names = names;
  queued.sized = sized;
  if (ring_.fault()) {
    queued.statuses.resize(names.size());  // none taken
    queued.submitted = queued.answered = names.size();
  } else if (names.size() < kWorthARing) {
    // Too few names to be worth the ring: looked up now, handed back in turn.
    queued.statuses = plain_.status_in(folder, names);
    queued.submitted = queued.answered = names.size();
  } else {
    queued.statuses.resize(names.size());
    look_up_while_quick(queued);
  }
  look_up(false);
  while (queued_.size() > kMostQueuedFolders) look_up(true);
}

void StatusCalls::finish() {
  while (!queued_.empty()) look_up(true);
}

void StatusCalls::look_up_while_quick(QueuedFolder& queued) {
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

void StatusCalls::look_up(bool wait) {
  for (std::size_t f = 0; f < queued_.size() && slots_.any_free() && !ring_.fault(); ++f) {
    QueuedFolder& queued = queued_[f];
    while (queued.submitted < queued.names.size() && slots_.any_free()) {
      io_uring_sqe* sqe = ring_.entry();
      if (sqe == nullptr) break;
      unsigned s = *slots_.take();
      Slot& slot = slots_[s];
      slot.folder = first_queued_ + f;
      slot.job_index = queued.submitted++;
      io_uring_prep_statx(sqe, queued.folder.handle, queued.names[slot.job_index]->c_str(), 0,
                          STATX_TYPE | STATX_SIZE, &slot.stx);
      io_uring_sqe_set_data64(sqe, s);
      ++in_flight_;
    }
  }
  bool front_done = front_answered();
  if (in_flight_ > 0 && !ring_.fault()) {
    ring_.drain(
        [&](std::uint64_t s, int res) {
          Slot& slot = slots_[static_cast<unsigned>(s)];
          QueuedFolder& queued = queued_[slot.folder - first_queued_];
          if (res == 0) {
            queued.statuses[slot.job_index] =
                EntryStatus{S_ISDIR(slot.stx.stx_mode), slot.stx.stx_size};
          }
          ++queued.answered;
          slots_.give(static_cast<unsigned>(s));
          --in_flight_;
        },
        wait && !front_done);
  }
  while (!queued_.empty() && (ring_.fault() || front_answered())) {
    QueuedFolder done = std::move(queued_.front());
    queued_.pop_front();
    ++first_queued_;
    done.sized(std::move(done.statuses));
  }
}

bool StatusCalls::front_answered() const {
  return !queued_.empty() && queued_.front().answered == queued_.front().names.size();
}

std::optional<EntryStatus> plain_status_in(const LookupFolder& folder, const NativePath& name) {
  struct stat st;
  if (::fstatat(folder.handle, name.c_str(), &st, 0) != 0) return std::nullopt;
  return EntryStatus{S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace brelvanto
