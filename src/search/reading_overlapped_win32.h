// Windows only: the reader that keeps many reads in flight on one I/O
// completion port, and its set-up, which a test can make fail or make take
// every completion through the port.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "search/reading.h"

namespace brelvanto {

// How the port is made: CreateIoCompletionPort, or in a test one that fails
// as a system out of resources would.
using PortMaker = HANDLE(WINAPI*)(HANDLE file, HANDLE port, ULONG_PTR key, DWORD threads);

// How completions are waited for: GetQueuedCompletionStatusEx, or in a test
// one that breaks.
using PortWait = BOOL(WINAPI*)(HANDLE port, LPOVERLAPPED_ENTRY entries, ULONG count, PULONG removed,
                               DWORD milliseconds, BOOL alertable);

// Whether a read that the system completes at once is taken there, or, as
// every read is where the system cannot be told to skip the port, from the
// port like any other.
enum class SyncCompletions : std::uint8_t { taken_at_once, through_the_port };

// What follows a ReadFile call on a handle tied to the port, from what it
// returned (`done`), the error it left where it returned false, and whether
// the handle skips the port for a read done at once: its completion comes
// through the port (pending, or done at once but queued all the same), it
// is done there and then, or it failed at once, which queues nothing.
enum class ReadIssued : std::uint8_t { through_the_port, done_at_once, failed_at_once };
ReadIssued read_issued(bool done, DWORD error, bool skips_port);

// The overlapped reader where `make` gives a port; the plain reader otherwise.
std::unique_ptr<BatchReader> make_batch_reader(
    PortMaker make, PortWait wait = ::GetQueuedCompletionStatusEx,
    SyncCompletions sync = SyncCompletions::taken_at_once);

}  // namespace brelvanto
