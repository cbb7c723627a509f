// The pieces the Windows files share: the long form of paths, stamps through
// file handles, error kinds.
#include "platform/files_win32.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace brelvanto {
namespace {

std::uint64_t ticks_of(const FILETIME& time) {
  return join_halves(time.dwHighDateTime, time.dwLowDateTime);
}

bool starts_with(const std::wstring& text, std::wstring_view prefix) {
  // A text shorter than the prefix is safe here: compare clamps the count to what the text has and
  // finds the two unequal.
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The text made absolute by the system; the text as it is if that fails.
std::wstring full_path(const std::wstring& text) {
  // Given no buffer, the call returns the size it needs with the closing null counted; the second
  // call returns the length without it, so the resize drops that null. "C:\a" gives 5, then 4.
  DWORD length = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (length == 0) return text;
  std::wstring full(length, L'\0');
  full.resize(::GetFullPathNameW(text.c_str(), length, full.data(), nullptr));
  return full;
}

}  // namespace

std::wstring long_form(const std::wstring& root) {
  constexpr std::wstring_view kLong = L"\\\\?\\";
  // Tested before full_path, so that a root already in this form never goes through the system's
  // clean-up of names.
  if (starts_with(root, kLong)) return root;
  std::wstring full = full_path(root);
  // A prefix typed with forward slashes, "//?/C:/x", shows itself only here, once the system has
  // turned them into backslashes.
  if (starts_with(full, kLong)) return full;
  // Made absolute, a device path "\\.\" leads where "\\?\" does.
  if (starts_with(full, L"\\\\.\\")) return std::wstring(kLong) + full.substr(4);
  // Must come after the device test, since "\\.\" begins with two backslashes too.
  // "\\server\share" loses those two and becomes "\\?\UNC\server\share"; "C:\a" falls through to
  // "\\?\C:\a".
  if (starts_with(full, L"\\\\")) return std::wstring(kLong) + L"UNC\\" + full.substr(2);
  return std::wstring(kLong) + full;
}

std::wstring long_form(const RootedPath& path) {
  // Clamped because substr throws on a start past the end; a path that is all root then has no
  // names to append.
  std::size_t start = std::min(path.relative_start, path.path.size());
  std::wstring root = long_form(path.path.substr(0, start));
  if (start == path.path.size()) return root;
  return joined(root, path.path.substr(start));
}

std::wstring joined(const std::wstring& path, const std::wstring& name) {
  if (!path.empty() && path.back() == L'\\') return path + name;
  return path + L'\\' + name;
}

std::wstring widened(std::string_view bytes, UINT code_page) {
  // The system call refuses a length of 0 as an error, so empty input is answered here.
  if (bytes.empty()) return {};
  int size = static_cast<int>(bytes.size());
  // The first call only counts. As the size is passed explicitly, no closing null is counted or
  // written: the two UTF-8 bytes of "é" give a length of 1.
  int length = ::MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), length);
  return wide;
}

std::string narrowed(const std::wstring& wide) {
  if (wide.empty()) return {};
  int size = static_cast<int>(wide.size());
  // With no flags set, a lone surrogate, which a Windows file name may hold, becomes U+FFFD
  // instead of failing the call, so such a name does not come back the same through widened.
  int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

bool is_console(HANDLE handle) {
  DWORD mode;
  // The call succeeds on console handles alone, so its success is the answer and the mode itself
  // is not used.
  return ::GetConsoleMode(handle, &mode) != 0;
}

bool write_console(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    // One call may take only part of the text, and the loop goes on with the rest. A call that
    // succeeds but takes nothing counts as a failure, or the loop would never end.
    DWORD done = 0;
    if (!::WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) ||
        done == 0) {
      return false;
    }
    text.remove_prefix(done);
  }
  return true;
}

namespace {

FileFailure kind_of_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    // The name of a deleted file that is still open somewhere counts as missing;
    // error_from_windows keeps the number beside the kind, so a caller can still tell the two
    // apart.
    case ERROR_DELETE_PENDING:
      return FileFailure::missing;
    case ERROR_DIRECTORY:  // a name on the way is not a folder
      return FileFailure::left_tree;
    case ERROR_ACCESS_DENIED:
      return FileFailure::denied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return FileFailure::busy;
    case ERROR_WRITE_PROTECT:
      return FileFailure::read_only;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FileFailure::no_space;
    case ERROR_FILENAME_EXCED_RANGE:
      return FileFailure::too_long;
    case ERROR_TOO_MANY_OPEN_FILES:
      return FileFailure::descriptors;
    default:
      return FileFailure::other;
  }
}

}  // namespace

FileError error_from_windows(DWORD error) {
  return {kind_of_error(error), static_cast<long>(error)};
}

std::int64_t unix_ns(std::uint64_t filetime) {
  constexpr std::uint64_t kUnixEpoch = 116'444'736'000'000'000;  // 1970-01-01 in 100 ns steps
  constexpr std::uint64_t kNsPerStep = 100;
  // How many steps either side of the epoch 64 bits of nanoseconds hold.
  constexpr std::uint64_t kReach = std::numeric_limits<std::int64_t>::max() / kNsPerStep;
  // Keeps the unsigned kUnixEpoch - kReach below from wrapping around to a huge number.
  static_assert(kUnixEpoch > kReach, "the earliest FILETIME lies beyond the reach");
  // Comes before the range tests, which would pin 0 to the lowest value.
  if (filetime == 0) return 0;
  if (filetime > kUnixEpoch + kReach) return std::numeric_limits<std::int64_t>::max();
  if (filetime < kUnixEpoch - kReach) return std::numeric_limits<std::int64_t>::min();
  // Both values fit in 64 signed bits after the range tests, so times before 1970 come out
  // negative. A filetime 10,000,000 steps past the epoch gives 1,000,000,000 ns, one second.
  std::int64_t steps = static_cast<std::int64_t>(filetime) - static_cast<std::int64_t>(kUnixEpoch);
  return steps * static_cast<std::int64_t>(kNsPerStep);
}

FileResult<HandleFacts> facts_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) {
    return std::unexpected(error_from_windows(::GetLastError()));
  }
  FILE_BASIC_INFO basic{};
  // A file system without a status change time (some network ones) refuses
  // this class; its files then all have 0 there, read after read.
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    basic.ChangeTime.QuadPart = 0;
  }
  HandleFacts facts;
  facts.stamp = FileStamp{info.dwVolumeSerialNumber,
                          join_halves(info.nFileIndexHigh, info.nFileIndexLow),
                          join_halves(info.nFileSizeHigh, info.nFileSizeLow),
                          unix_ns(ticks_of(info.ftLastWriteTime)),
                          unix_ns(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart)),
                          unix_ns(ticks_of(info.ftCreationTime))};
  // The whole file ID where the system tells it (Windows 8 and later): on
  // ReFS the file index above is only its lower half, which two files can
  // share. The volume's serial number then comes with it, in 64 bits.
  FILE_ID_INFO id{};
  // Device and inode are replaced together or not at all; if this call fails, the values from the
  // first query stand.
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    static_assert(sizeof id.FileId.Identifier == 2 * sizeof(std::uint64_t));
    facts.stamp.device = id.VolumeSerialNumber;
    // The ID is an array of 16 bytes: the first 8 go to inode, the other 8 to inode_high.
    std::memcpy(&facts.stamp.inode, id.FileId.Identifier, sizeof facts.stamp.inode);
    std::memcpy(&facts.stamp.inode_high, id.FileId.Identifier + sizeof facts.stamp.inode,
                sizeof facts.stamp.inode_high);
  }
  facts.attributes = info.dwFileAttributes;
  facts.links = info.nNumberOfLinks;
  // Asked of the raw count, because unix_ns gives 0 both for an unknown time and for the epoch
  // itself.
  facts.created_known = ticks_of(info.ftCreationTime) != 0;
  return facts;
}

bool content_elsewhere(DWORD attributes) {
  return (attributes &
          (kAttributeRecallOnDataAccess | kAttributeRecallOnOpen | FILE_ATTRIBUTE_OFFLINE)) != 0;
}

bool is_name_surrogate(DWORD attributes, DWORD tag) {
  // The tag means something only when the attribute marks a reparse point, so that is tested
  // first.
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag);
}

NativeHandle open_for_attributes(const std::wstring& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS, CreateFileW does not open folders.
  return NativeHandle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

FileResult<HandleFacts> facts_of_name(const std::wstring& path) {
  NativeHandle name(
      ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!name) return std::unexpected(error_from_windows(::GetLastError()));
  // The handle stays open while facts_of reads through it and is closed on return.
  return facts_of(name.get());
}

bool ends_in_separator(const std::wstring& text) {
  if (text.empty()) return false;
  wchar_t last = text.back();
  // A backslash after "C:" would turn the drive's current folder into its root; the size test
  // limits this to a bare drive.
  return last == L'\\' || last == L'/' || (text.size() == 2 && last == L':');
}

}  // namespace brelvanto
