// Linux only: the census's status calls, as the io_uring reader makes them.
// They are plain calls while they come quickly, as they do when the inodes
// are in memory; once they wait, they take the ring: a statx of each name
// relative to its folder's descriptor, links followed, one slot each, so
// that the ring's worker threads look up many names at once, those of
// several folders while the walk lists on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "search/reading.h"
#include "search/ring_linux.h"

namespace brelvanto {

class StatusCalls {
 public:
  // Calls through `ring`, in slots of `slots`; the plain calls, and folders
  // of too few names, go to `plain`. `quick_status` as for make_batch_reader.
  StatusCalls(Ring& ring, SlotPool& slots, BatchReader& plain,
              std::chrono::nanoseconds quick_status)
      : ring_(ring), slots_(slots), plain_(plain), quick_status_(quick_status) {}

  // As BatchReader::queue_status_in.
  void queue(const LookupFolder& folder, std::span<const NativePath* const> names,
             const BatchReader::Sized& sized);
  // As BatchReader::finish_statuses: afterwards, no status call holds a slot.
  void finish();
  // Whether a status call holds a slot, which the kernel may still write.
  bool in_flight() const { return in_flight_ > 0; }

 private:
  // A folder whose names are being looked up.
  struct QueuedFolder {
    LookupFolder folder;
    std::span<const NativePath* const> names;
    std::vector<std::optional<EntryStatus>> statuses;
    std::size_t submitted = 0;  // names looked up here, then those gone to the ring
    std::size_t answered = 0;   // names whose status call has come back
    BatchReader::Sized sized;
  };

  // Looks up names of `queued` on this thread, one plain call after
  // another, while they come quickly: on average within `quick_status_`
  // each, as they do when their inodes are in memory, and none taking ten
  // times that. Then a plain call costs less than the hand-off to the ring's
  // worker threads. Once they do not (they wait for the disk, or a file
  // system's server), the names left go to the ring, whose workers wait for
  // many at once, and so do those of the folders after it, until one whose
  // first name the kernel holds in memory.
  void look_up_while_quick(QueuedFolder& queued);
  // Submits the status calls of the queued folders that free slots allow,
  // takes what has come (waiting for one at least when `wait` is set and
  // something is in flight), and hands back the folders at the front of the
  // queue whose names have all been looked up. Once the ring is broken,
  // every queued folder is handed back as it stands.
  void look_up(bool wait);
  // Whether every name of the first queued folder has been looked up.
  bool front_answered() const;

  Ring& ring_;
  SlotPool& slots_;
  BatchReader& plain_;
  std::chrono::nanoseconds quick_status_;
  // Whether the status calls were found to wait: from then on a folder's go
  // to the ring, unless the kernel holds its first name.
  bool waited_ = false;
  // The folders whose names are being looked up, in the order they were
  // queued; the first was the `first_queued_`th queued.
  std::deque<QueuedFolder> queued_;
  std::uint64_t first_queued_ = 0;
  std::size_t in_flight_ = 0;
};

}  // namespace brelvanto
