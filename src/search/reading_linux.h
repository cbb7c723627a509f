// Linux only: the io_uring reader's set-up, which a test can make fail.
#pragma once

#include <liburing.h>

#include <memory>

#include "search/reading.h"

namespace brelvanto {

// How a ring is set up: io_uring_queue_init, or in a test one that fails as a
// kernel without io_uring, or one that forbids it, would.
using RingSetup = int (*)(unsigned entries, io_uring* ring, unsigned flags);

// The io_uring reader where `setup` gives a ring; the plain reader otherwise.
std::unique_ptr<BatchReader> make_batch_reader(RingSetup setup);

}  // namespace brelvanto
