// File access on Windows, through the wide API. Paths are used in their "\\?\"
// form internally (the root made absolute, the names below it as they are),
// while the path shown stays as typed.
// Before a removal, the folders from the root down to the copy are opened one
// at a time, each as itself (FILE_FLAG_OPEN_REPARSE_POINT), and checked to be
// a real folder and not a junction or symlink; the root must still be the
// folder the walk searched. Each is opened without FILE_SHARE_DELETE and held
// until the last one is open, so that none already checked can be renamed,
// removed or replaced while the way down is walked. The last one stays held
// for the removal, which opens the copy by its path in it and checks the copy
// on the very handle it then acts on.
#include "platform/native_file.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/files_win32.h"

namespace brelvanto {
namespace {

// Reading a folder's entries is what makes the sharing mode count: a handle
// with only attribute access would keep no one from renaming the folder.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens the folder at `path` (its "\\?\" form). The root is taken as typed,
// through a link if it is one; a folder below it must be a folder itself.
NativeHandle open_folder(const std::wstring& path, bool is_root, FileResult* why) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (is_root ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  NativeHandle folder(::CreateFileW(path.c_str(), kFolderAccess, kFolderShare, nullptr,
                                    OPEN_EXISTING, flags, nullptr));
  if (!folder) {
    *why = failure_from_error(::GetLastError());
    return folder;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(folder.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    *why = failure_from_error(::GetLastError());
    return NativeHandle();
  }
  if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      is_name_surrogate(tag.FileAttributes, tag.ReparseTag)) {
    // The root not being a folder means the tree itself is gone.
    *why = {is_root ? FileFailure::missing : FileFailure::left_tree};
    return NativeHandle();
  }
  return folder;
}

// True when the root text still names the folder the walk searched (if the
// walk could tell which): a folder above it renamed, or a link on its way
// turned elsewhere, makes it name another, and nothing below that is the tree.
bool is_the_root(HANDLE folder, const std::optional<FileIdentity>& searched, FileResult* why) {
  if (!searched) return true;
  std::optional<HandleFacts> facts = facts_of(folder, why);
  if (!facts) return false;
  if (facts->stamp.identity() != *searched) {
    *why = {FileFailure::left_tree};
    return false;
  }
  return true;
}

// True when the name at `path` is there as a symlink or junction: a name
// whose target could not be found is then a dangling link.
bool is_link_itself(const std::wstring& path) {
  NativeHandle name(
      ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return name &&
         ::GetFileInformationByHandleEx(name.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
         is_name_surrogate(tag.FileAttributes, tag.ReparseTag);
}

}  // namespace

std::optional<FileReader> FileReader::open(const RootedPath& file, FileResult* why) {
  NativeHandle handle(::CreateFileW(long_form(file).c_str(), GENERIC_READ, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle) {
    *why = failure_from_error(::GetLastError());
    return std::nullopt;
  }
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
    *why = {FileFailure::changed};
    return std::nullopt;
  }
  std::optional<HandleFacts> facts = facts_of(handle.get(), why);
  if (!facts) return std::nullopt;
  if (facts->attributes & FILE_ATTRIBUTE_DIRECTORY) {
    *why = {FileFailure::changed};
    return std::nullopt;
  }
  // A creation time of 0 is the file system saying it does not know; such a
  // file cannot be placed among its copies, so it takes no further part.
  if (!facts->created_known) {
    *why = {FileFailure::other, ERROR_INVALID_DATA};
    return std::nullopt;
  }
  return FileReader(std::move(handle), facts->stamp, facts->stamp.btime_ns);
}

std::ptrdiff_t FileReader::read(std::span<std::byte> buffer) {
  DWORD got = 0;
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!::ReadFile(handle_.get(), buffer.data(), wanted, &got, nullptr)) {
    return -1;
  }
  return got;
}

std::ptrdiff_t FileReader::read_at(std::span<std::byte> buffer, std::uint64_t offset) {
  HANDLE handle = handle_.get();
  LARGE_INTEGER here{}, zero{};
  if (!::SetFilePointerEx(handle, zero, &here, FILE_CURRENT)) return -1;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  bool ok =
      ::ReadFile(handle, buffer.data(), wanted, &got, &at) || ::GetLastError() == ERROR_HANDLE_EOF;
  // A read at an offset moves a synchronous handle's position; put it back.
  ::SetFilePointerEx(handle, here, nullptr, FILE_BEGIN);
  return ok ? static_cast<std::ptrdiff_t>(got) : -1;
}

std::optional<OpenFolder> open_folder_of(const RootedPath& file, NativePath* name,
                                         FileResult* why) {
  const std::wstring& text = file.path;
  std::wstring path = long_form(text.substr(0, file.relative_start));
  if (!ends_in_separator(path)) path.push_back(L'\\');
  NativeHandle folder = open_folder(path, true, why);
  if (!folder || !is_the_root(folder.get(), file.root, why)) return std::nullopt;
  // Every folder above the current one stays open until the last is reached,
  // so that none of those already checked can be swapped meanwhile.
  std::vector<NativeHandle> above;
  std::size_t start = file.relative_start;
  for (std::size_t end; (end = text.find_first_of(L"\\/", start)) != std::wstring::npos;
       start = end + 1) {
    path.append(text, start, end - start);
    path.push_back(L'\\');
    NativeHandle next = open_folder(path, false, why);
    if (!next) return std::nullopt;
    above.push_back(std::exchange(folder, std::move(next)));
  }
  *name = text.substr(start);
  return OpenFolder(std::move(folder), std::move(path));
}

std::optional<FileStamp> stamp_in(const OpenFolder& folder, const NativePath& name,
                                  FileResult* why) {
  std::wstring path = folder.path() + name;
  NativeHandle file = open_for_attributes(path);
  if (!file) {
    *why = failure_from_error(::GetLastError());
    if (why->failure == FileFailure::missing && is_link_itself(path)) {
      why->failure = FileFailure::target_missing;
    }
    return std::nullopt;
  }
  std::optional<HandleFacts> facts = facts_of(file.get(), why);
  if (!facts) return std::nullopt;
  return facts->stamp;
}

}  // namespace brelvanto
