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
#include <cerrno>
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
FileResult<NativeHandle> open_folder(const std::wstring& path, bool is_root) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (is_root ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  NativeHandle folder(::CreateFileW(path.c_str(), kFolderAccess, kFolderShare, nullptr,
                                    OPEN_EXISTING, flags, nullptr));
  if (!folder) return std::unexpected(error_from_windows(::GetLastError()));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(folder.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return std::unexpected(error_from_windows(::GetLastError()));
  }
  if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      is_name_surrogate(tag.FileAttributes, tag.ReparseTag)) {
    // The root not being a folder means the tree itself is gone.
    return file_failed(is_root ? FileFailure::missing : FileFailure::left_tree);
  }
  return folder;
}

// Succeeds when the root text still names the folder the walk searched (if
// the walk could tell which): a folder above it renamed, or a link on its way
// turned elsewhere, makes it name another, and nothing below that is the tree.
FileResult<> check_root(HANDLE folder, const std::optional<FileIdentity>& searched) {
  if (!searched) return {};
  FileResult<HandleFacts> facts = facts_of(folder);
  if (!facts) return std::unexpected(facts.error());
  if (facts->stamp.identity() != *searched) return file_failed(FileFailure::left_tree);
  return {};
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

// Opens the file at `path` for reading, with its last-access time left as it
// was where the handle may set times: a search is no use of the user's files.
// Where it may not (a read-only medium, a file whose attributes the user may
// not write), it is opened for reading alone. The cache reads ahead for a
// reader of the whole file and not for one of a piece.
NativeHandle open_for_reading(const std::wstring& path, ReadAhead ahead) {
  DWORD hint = ahead == ReadAhead::piece ? FILE_FLAG_RANDOM_ACCESS : FILE_FLAG_SEQUENTIAL_SCAN;
  NativeHandle handle(::CreateFileW(path.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, kShareAll,
                                    nullptr, OPEN_EXISTING, hint, nullptr));
  if (handle) {
    // A time of -1 asks that nothing done through this handle move it, the
    // change time included, so that the call itself moves no time either;
    // the 0s leave the other times and the attributes as they are.
    FILE_BASIC_INFO untouched{};
    untouched.LastAccessTime.QuadPart = -1;
    untouched.ChangeTime.QuadPart = -1;
    ::SetFileInformationByHandle(handle.get(), FileBasicInfo, &untouched, sizeof untouched);
    return handle;
  }
  return NativeHandle(
      ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, hint, nullptr));
}

}  // namespace

FileResult<FileReader> FileReader::open(const RootedPath& file, ReadAhead ahead) {
  NativeHandle handle = open_for_reading(long_form(file), ahead);
  if (!handle) return std::unexpected(error_from_windows(::GetLastError()));
  return adopt(std::move(handle), ahead);
}

FileResult<FileReader> FileReader::adopt(NativeHandle handle, ReadAhead /*ahead*/) {
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK) return file_failed(FileFailure::not_regular);
  FileResult<HandleFacts> facts = facts_of(handle.get());
  if (!facts) return std::unexpected(facts.error());
  if (facts->attributes & FILE_ATTRIBUTE_DIRECTORY) return file_failed(FileFailure::not_regular);
  // A creation time of 0 is the file system saying it does not know; such a
  // file cannot be placed among its copies, so it takes no further part.
  if (!facts->created_known) return file_failed(FileFailure::other, ERROR_INVALID_DATA);
  return FileReader(std::move(handle), facts->stamp, facts->stamp.btime_ns);
}

FileResult<NativeHandle> open_folder_to_reach(const RootedPath& /*folder*/,
                                              std::optional<NativeHandle::Raw> /*root*/) {
  return file_failed(FileFailure::other, ENOSYS);
}

std::optional<std::size_t> descriptors_free() { return std::nullopt; }

std::size_t folders_to_hold() { return 0; }

std::uint64_t memory_size() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return ::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

void allow_all_descriptors(std::size_t /*open_at_once*/) {}

void expose_placeholders() {
  // ntdll exports it from Windows 10 1803 on; older systems and Wine lack it,
  // and a process there sees every file as the file system gives it.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  FARPROC found =
      ntdll ? ::GetProcAddress(ntdll, "RtlSetProcessPlaceholderCompatibilityMode") : nullptr;
  if (found == nullptr) return;
  // CHAR RtlSetProcessPlaceholderCompatibilityMode(CHAR Mode): the mode it
  // replaced, or a negative error, after which the process sees what it saw.
  using SetMode = CHAR(NTAPI*)(CHAR);
  constexpr CHAR kExposePlaceholders = 2;  // PHCM_EXPOSE_PLACEHOLDERS
  reinterpret_cast<SetMode>(reinterpret_cast<void*>(found))(kExposePlaceholders);
}

FileResult<std::size_t> FileReader::read(std::span<std::byte> buffer) {
  DWORD got = 0;
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!::ReadFile(handle_.get(), buffer.data(), wanted, &got, nullptr)) {
    return std::unexpected(error_from_windows(::GetLastError()));
  }
  return got;
}

FileResult<std::size_t> FileReader::read_at(std::span<std::byte> buffer, std::uint64_t offset) {
  HANDLE handle = handle_.get();
  LARGE_INTEGER here{}, zero{};
  if (!::SetFilePointerEx(handle, zero, &here, FILE_CURRENT)) {
    return std::unexpected(error_from_windows(::GetLastError()));
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  bool ok = ::ReadFile(handle, buffer.data(), wanted, &got, &at);
  DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
  // A read at an offset moves a synchronous handle's position; put it back.
  ::SetFilePointerEx(handle, here, nullptr, FILE_BEGIN);
  if (error != ERROR_SUCCESS && error != ERROR_HANDLE_EOF) {
    return std::unexpected(error_from_windows(error));
  }
  return got;
}

FileResult<PlacedName> open_folder_of(const RootedPath& file) {
  const std::wstring& text = file.path;
  std::wstring path = long_form(text.substr(0, file.relative_start));
  if (!ends_in_separator(path)) path.push_back(L'\\');
  FileResult<NativeHandle> folder = open_folder(path, true);
  if (!folder) return std::unexpected(folder.error());
  if (FileResult<> root = check_root(folder->get(), file.root); !root) {
    return std::unexpected(root.error());
  }
  // Every folder above the current one stays open until the last is reached,
  // so that none of those already checked can be swapped meanwhile.
  std::vector<NativeHandle> above;
  std::size_t start = file.relative_start;
  for (std::size_t end; (end = text.find_first_of(L"\\/", start)) != std::wstring::npos;
       start = end + 1) {
    path.append(text, start, end - start);
    path.push_back(L'\\');
    FileResult<NativeHandle> next = open_folder(path, false);
    if (!next) return std::unexpected(next.error());
    above.push_back(std::exchange(*folder, std::move(*next)));
  }
  return PlacedName{OpenFolder(std::move(*folder), std::move(path)), text.substr(start)};
}

FileResult<FileStamp> stamp_in(const OpenFolder& folder, const NativePath& name) {
  std::wstring path = folder.path() + name;
  NativeHandle file = open_for_attributes(path);
  if (!file) {
    FileError error = error_from_windows(::GetLastError());
    if (error.kind == FileFailure::missing && is_link_itself(path)) {
      error.kind = FileFailure::target_missing;
    }
    return std::unexpected(error);
  }
  FileResult<HandleFacts> facts = facts_of(file.get());
  if (!facts) return std::unexpected(facts.error());
  return facts->stamp;
}

FileResult<FileReader> open_in(const OpenFolder& folder, const NativePath& name) {
  NativeHandle handle = open_for_reading(folder.path() + name, ReadAhead::whole);
  if (!handle) return std::unexpected(error_from_windows(::GetLastError()));
  return FileReader::adopt(std::move(handle));
}

}  // namespace brelvanto
