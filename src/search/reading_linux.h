// Linux only: the io_uring reader's set-up, which a test can make fail.
#pragma once

#include <liburing.h>

#include <chrono>
#include <memory>

#include "search/reading.h"

namespace brelvanto {

// How a ring is set up: io_uring_queue_init, or in a test one that fails as a
// kernel without io_uring, or one that forbids it, would.
using RingSetup = int (*)(unsigned entries, io_uring* ring, unsigned flags);

// How what is queued is submitted, waiting for `wait` completions:
// io_uring_submit_and_wait, or in a test one that breaks as a failing ring
// would.
using RingSubmit = int (*)(io_uring* ring, unsigned wait);

// How long, on average, the census's status calls of a folder may take as
// plain calls (and one of them ten times as long) before the names left go
// to the ring. An inode in memory gives its status in a microsecond or two;
// one read from a disk takes tens of microseconds at the least, and one
// from a network longer.
constexpr std::chrono::nanoseconds kQuickStatus = std::chrono::microseconds(20);

// The io_uring reader where `setup` gives a ring; the plain reader otherwise.
// A `quick_status` of zero or less sends every folder of four names or more
// to the ring.
std::unique_ptr<BatchReader> make_batch_reader(
    RingSetup setup, RingSubmit submit = io_uring_submit_and_wait,
    std::chrono::nanoseconds quick_status = kQuickStatus);

}  // namespace brelvanto
