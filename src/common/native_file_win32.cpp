// File access on Windows, through the wide API. Paths past MAX_PATH are used
// in their "\\?\" form internally, while the path shown stays as typed.
// Before a removal every directory on the way from the root is checked to be a
// plain directory, not a junction or symlink; Windows has no call that opens
// relative to a directory handle, so this check and the removal are two steps.
#include "common/native_file.h"
#include "common/full_path_win32.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

namespace brelvanto {
namespace {

FileResult failure_from_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return {FileFailure::missing, {}};
    case ERROR_ACCESS_DENIED:
      return {FileFailure::denied, {}};
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return {FileFailure::other, "file in use"};
    default:
      return {FileFailure::other, "Windows error " + std::to_string(error)};
  }
}

std::int64_t to_unix_ns(const FILETIME& time) {
  // FILETIME counts 100 ns from 1601-01-01; the Unix epoch is 11644473600 s later.
  std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (ticks - 116444736000000000LL) * 100;
}

FileStamp stamp_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileStamp{info.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                   (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                   to_unix_ns(info.ftLastWriteTime)};
}

// Opens the file itself (links followed) just to read its metadata.
HANDLE open_metadata(const TreePath& file) {
  return ::CreateFileW(long_form(file.path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Every directory between the root and the file must still be a directory
// and not a reparse point (junction, symlink) that could lead elsewhere.
FileResult check_way_down(const TreePath& file) {
  const std::wstring& text = file.path;
  for (std::size_t at = file.relative_start; at < text.size(); ++at) {
    if (text[at] != L'\\' && text[at] != L'/') continue;
    DWORD attributes = ::GetFileAttributesW(long_form(text.substr(0, at)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failure_from_error(::GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return {FileFailure::left_tree, {}};
    }
  }
  return {};
}

}  // namespace

std::optional<FileReader> FileReader::open(const TreePath& file, FileResult* why) {
  HANDLE handle = ::CreateFileW(long_form(file.path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *why = failure_from_error(::GetLastError());
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(handle);
    *why = {FileFailure::changed, "not a regular file"};
    return std::nullopt;
  }
  return FileReader(reinterpret_cast<std::intptr_t>(handle), stamp_of(info),
                    to_unix_ns(info.ftCreationTime));
}

FileReader::~FileReader() {
  if (handle_ != kNoHandle) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::ptrdiff_t FileReader::read(std::span<std::byte> buffer) {
  DWORD got = 0;
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer.data(), wanted, &got, nullptr)) {
    return -1;
  }
  return got;
}

std::ptrdiff_t FileReader::read_at(std::span<std::byte> buffer, std::uint64_t offset) {
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER here{}, zero{};
  if (!::SetFilePointerEx(handle, zero, &here, FILE_CURRENT)) return -1;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  bool ok = ::ReadFile(handle, buffer.data(), wanted, &got, &at) || ::GetLastError() == ERROR_HANDLE_EOF;
  // A read at an offset moves a synchronous handle's position; put it back.
  ::SetFilePointerEx(handle, here, nullptr, FILE_BEGIN);
  return ok ? static_cast<std::ptrdiff_t>(got) : -1;
}

std::optional<FileStamp> stamp_beneath(const TreePath& file, FileResult* why) {
  if (FileResult way = check_way_down(file); !way.ok()) {
    *why = way;
    return std::nullopt;
  }
  HANDLE handle = open_metadata(file);
  if (handle == INVALID_HANDLE_VALUE) {
    *why = failure_from_error(::GetLastError());
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = ::GetFileInformationByHandle(handle, &info);
  ::CloseHandle(handle);
  if (!ok) {
    *why = failure_from_error(::GetLastError());
    return std::nullopt;
  }
  return stamp_of(info);
}

FileResult remove_beneath(const TreePath& file, const FileStamp& expected) {
  FileResult why;
  std::optional<FileStamp> now = stamp_beneath(file, &why);
  if (!now) return why;
  if (*now != expected) return {FileFailure::changed, {}};
  // DeleteFileW removes a symlink itself, never its target.
  if (!::DeleteFileW(long_form(file.path).c_str())) return failure_from_error(::GetLastError());
  return {};
}

}  // namespace brelvanto
