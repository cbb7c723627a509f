// Windows only: one overlapped read of a run of bytes, and the open and the
// checks of a file read that way, as FileReader reads it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files_win32.h"
#include "platform/native_file.h"
#include "search/reading_overlapped_win32.h"

namespace brelvanto {

// One read of a run of bytes, which may take several calls.
struct OverlappedRead {
  OVERLAPPED overlapped{};
  HANDLE file = INVALID_HANDLE_VALUE;
  bool skips_port = false;  // a read done at once queues no completion
  std::byte* into = nullptr;
  std::size_t length = 0;
  std::uint64_t offset = 0;
  std::size_t filled = 0;
  bool failed = false;

  bool whole() const { return !failed && filled == length; }
};

// Asks for the rest of `read` until the system keeps one call pending
// (true: its completion comes through the port) or the read is over.
bool keep_reading(OverlappedRead& read);

// Takes the completion of `read`'s pending call and asks for the rest: true
// while a call is still pending.
bool resume_read(OverlappedRead& read);

// Asks that nothing done through `handle` move the file's access or change
// time, as FileReader::open does; where the handle may not write attributes
// the times move as any reader's would.
void keep_times(HANDLE handle);

// Opens `path` as FileReader::open does, for overlapped reads.
NativeHandle open_overlapped(const std::wstring& path, ReadAhead ahead);

// The facts of the file open as `handle` when it may be read as FileReader
// would read it: a file on a disk, not a folder, its creation time known.
FileResult<HandleFacts> readable_facts(HANDLE handle);

}  // namespace brelvanto
