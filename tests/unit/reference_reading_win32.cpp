// The plain grouping's reads on Windows: the path opened as it is, links
// followed, its stamp and creation time from the open handle, its bytes read
// one piece after another.
#include <windows.h>

#include "reference_reading.h"

namespace brelvanto::testing {
namespace {

// Nanoseconds since 1970 of a FILETIME (steps of 100 ns since 1601).
std::int64_t nanoseconds(const FILETIME& time) {
  constexpr std::int64_t kStepsFrom1601To1970 = std::int64_t{11'644'473'600} * 10'000'000;
  auto steps =
      static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  return (steps - kStepsFrom1601To1970) * 100;
}

}  // namespace

std::optional<Candidate> read_whole(const NativePath& path, std::uint64_t size, std::size_t place) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<Candidate> candidate;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    candidate.emplace();
    candidate->place = place;
    candidate->stamp.device = info.dwVolumeSerialNumber;
    candidate->stamp.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    candidate->created_ns = nanoseconds(info.ftCreationTime);
    char piece[65536];
    DWORD got = 0;
    while (::ReadFile(file, piece, sizeof piece, &got, nullptr) && got > 0) {
      candidate->bytes.append(piece, got);
    }
    candidate->stamp.size = candidate->bytes.size();
  }
  ::CloseHandle(file);
  if (!candidate || candidate->bytes.size() != size) return std::nullopt;
  return candidate;
}

}  // namespace brelvanto::testing
