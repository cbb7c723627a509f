// Linux only: the io_uring reader's set-up, which a test can make fail.
#pragma once

#include <liburing.h>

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

// The io_uring reader where `setup` gives a ring; the plain reader otherwise.
std::unique_ptr<BatchReader> make_batch_reader(RingSetup setup,
                                               RingSubmit submit = io_uring_submit_and_wait);

}  // namespace brelvanto
