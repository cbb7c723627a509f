// The pieces the Windows files share: path forms through GetFullPathNameW,
// stamps through file handles, error kinds.
#include "common/files_win32.h"

#include <limits>

namespace brelvanto {
namespace {

// The result counts 100 ns steps from 1601, the unit unix_ns expects.
std::uint64_t ticks_of(const FILETIME& time) {
  return join_halves(time.dwHighDateTime, time.dwLowDateTime);
}

}  // namespace

std::wstring full_path(const std::wstring& text) {
  // With no buffer the call returns the size including the terminator, and the second call returns
  // the length without it, so the resize drops the spare character: "C:\a" gives 5, then 4.
  DWORD length = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (length == 0) return text;
  std::wstring full(length, L'\0');
  full.resize(::GetFullPathNameW(text.c_str(), length, full.data(), nullptr));
  return full;
}

// The prefix switches off the system's own handling of "..", "/" and relative names, so the path
// is made full first. "C:\a" becomes "\\?\C:\a", and "\\srv\share" becomes "\\?\UNC\srv\share".
std::wstring long_form(const std::wstring& text) {
  if (text.rfind(L"\\\\?\\", 0) == 0) return text;
  std::wstring full = full_path(text);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

FileResult failure_from_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DELETE_PENDING:
      return {FileFailure::missing};
    case ERROR_DIRECTORY:  // a name on the way is not a folder
      return {FileFailure::left_tree};
    case ERROR_ACCESS_DENIED:
      return {FileFailure::denied};
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return {FileFailure::busy};
    case ERROR_WRITE_PROTECT:
      return {FileFailure::read_only};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return {FileFailure::no_space};
    case ERROR_FILENAME_EXCED_RANGE:
      return {FileFailure::too_long};
    default:
      // Only this case keeps the system's code; the kinds above stand for themselves.
      return {FileFailure::other, static_cast<long>(error)};
  }
}

std::int64_t unix_ns(std::uint64_t filetime) {
  constexpr std::uint64_t kUnixEpoch = 116'444'736'000'000'000;  // 1970-01-01 in 100 ns steps
  constexpr std::uint64_t kNsPerStep = 100;
  // How many steps either side of the epoch 64 bits of nanoseconds hold.
  constexpr std::uint64_t kReach = std::numeric_limits<std::int64_t>::max() / kNsPerStep;
  // Without this the unsigned subtraction in the lower range check could wrap round to a huge
  // value and clamp ordinary times.
  static_assert(kUnixEpoch > kReach, "the earliest FILETIME lies beyond the reach");
  // Zero means no time was recorded and stays 0; the lower clamp would otherwise turn it into the
  // minimum.
  if (filetime == 0) return 0;
  if (filetime > kUnixEpoch + kReach) return std::numeric_limits<std::int64_t>::max();
  if (filetime < kUnixEpoch - kReach) return std::numeric_limits<std::int64_t>::min();
  // Both values fit a signed 64-bit integer after the clamps, so times before 1970 come out
  // negative. A filetime 10,000,000 steps past the epoch gives 1,000,000,000 ns, one second.
  std::int64_t steps = static_cast<std::int64_t>(filetime) - static_cast<std::int64_t>(kUnixEpoch);
  return steps * static_cast<std::int64_t>(kNsPerStep);
}

// The handle stays open and remains the caller's. `why` is written only when nullopt is returned.
std::optional<HandleFacts> facts_of(HANDLE handle, FileResult* why) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) {
    *why = failure_from_error(::GetLastError());
    return std::nullopt;
  }
  FILE_BASIC_INFO basic{};
  // A file system without a status change time (some network ones) refuses
  // this class; its files then all have 0 there, read after read.
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    basic.ChangeTime.QuadPart = 0;
  }
  HandleFacts facts;
  // Volume and file index identify the file, while size and times show its state. The change time
  // comes from the second query because the first structure has none.
  facts.stamp = FileStamp{info.dwVolumeSerialNumber,
                          join_halves(info.nFileIndexHigh, info.nFileIndexLow),
                          join_halves(info.nFileSizeHigh, info.nFileSizeLow),
                          unix_ns(ticks_of(info.ftLastWriteTime)),
                          unix_ns(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart)),
                          unix_ns(ticks_of(info.ftCreationTime))};
  facts.attributes = info.dwFileAttributes;
  facts.links = info.nNumberOfLinks;
  return facts;
}

// The tag means something only when the reparse attribute is set, so that is tested first.
// Symlinks and junctions are surrogates, standing for another name; other reparse points may be
// ordinary files with special storage.
bool is_name_surrogate(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag);
}

// Backup semantics let the call open folders as well as files. Links are followed, since the flag
// that opens a reparse point itself is not given.
UniqueHandle open_for_attributes(const std::wstring& path) {
  return UniqueHandle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace brelvanto
