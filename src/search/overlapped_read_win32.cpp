// One overlapped read, and the open and checks of a file read that way.
#include "search/overlapped_read_win32.h"

#include <algorithm>

namespace brelvanto {
namespace {

// The most one ReadFile is asked for.
constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;

}  // namespace

// A read that finished at once still queues a completion unless the handle skips the port, so it
// counts as pending; taking its bytes here as well would count them twice when that completion
// arrives.
ReadIssued read_issued(bool done, DWORD error, bool skips_port) {
  if (done) return skips_port ? ReadIssued::done_at_once : ReadIssued::through_the_port;
  return error == ERROR_IO_PENDING ? ReadIssued::through_the_port : ReadIssued::failed_at_once;
}

bool keep_reading(OverlappedRead& read) {
  while (!read.failed && read.filled < read.length) {
    std::uint64_t at = read.offset + read.filled;
    // Each call gets a fresh OVERLAPPED, its 64-bit position split in two: at 0x100000010, Offset
    // is 0x10 and OffsetHigh is 1.
    read.overlapped = OVERLAPPED{};
    read.overlapped.Offset = static_cast<DWORD>(at);
    read.overlapped.OffsetHigh = static_cast<DWORD>(at >> 32);
    // The cap keeps the count within a DWORD: 2.5 GiB is asked for as 1 GiB, 1 GiB and 0.5 GiB if
    // each call comes back full.
    auto wanted = static_cast<DWORD>(std::min(read.length - read.filled, kMostAtOnce));
    bool done = ::ReadFile(read.file, read.into + read.filled, wanted, nullptr, &read.overlapped);
    ReadIssued issued = read_issued(done, done ? ERROR_SUCCESS : ::GetLastError(), read.skips_port);
    if (issued == ReadIssued::through_the_port) return true;
    DWORD got = 0;
    // Failed at once (the end of the file among others): no completion comes.
    if (issued == ReadIssued::failed_at_once ||
        !::GetOverlappedResult(read.file, &read.overlapped, &got, FALSE) || got == 0) {
      read.failed = true;
      break;
    }
    read.filled += got;
  }
  return false;
}

// Must run once per completion, since it adds that call's bytes to `filled`, where the next call
// starts. Zero bytes fail the read, as the run can't be completed.
bool resume_read(OverlappedRead& read) {
  DWORD got = 0;
  if (!::GetOverlappedResult(read.file, &read.overlapped, &got, FALSE) || got == 0) {
    read.failed = true;
    return false;
  }
  read.filled += got;
  return keep_reading(read);
}

// -1 stops updates of that time through this handle; the fields left at zero change nothing.
void keep_times(HANDLE handle) {
  FILE_BASIC_INFO untouched{};
  untouched.LastAccessTime.QuadPart = -1;
  untouched.ChangeTime.QuadPart = -1;
  ::SetFileInformationByHandle(handle, FileBasicInfo, &untouched, sizeof untouched);
}

NativeHandle open_overlapped(const std::wstring& path, ReadAhead ahead) {
  DWORD flags = FILE_FLAG_OVERLAPPED |
                (ahead == ReadAhead::piece ? FILE_FLAG_RANDOM_ACCESS : FILE_FLAG_SEQUENTIAL_SCAN);
  // Attribute writing is asked for only so that keep_times can work; a file that refuses it is
  // opened again for reading alone.
  NativeHandle handle(::CreateFileW(path.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, kShareAll,
                                    nullptr, OPEN_EXISTING, flags, nullptr));
  if (handle) {
    keep_times(handle.get());
    return handle;
  }
  return NativeHandle(
      ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
}

FileResult<HandleFacts> readable_facts(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) return file_failed(FileFailure::not_regular);
  FileResult<HandleFacts> facts = facts_of(handle);
  if (!facts) return facts;
  // A folder's handle also reports FILE_TYPE_DISK, so the type check above doesn't exclude it.
  if (facts->attributes & FILE_ATTRIBUTE_DIRECTORY) return file_failed(FileFailure::not_regular);
  if (!facts->created_known) return file_failed(FileFailure::other, ERROR_INVALID_DATA);
  return facts;
}

}  // namespace brelvanto
