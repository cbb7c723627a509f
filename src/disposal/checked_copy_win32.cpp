// The check of an extra copy on Windows: the name opened as itself, its stamp
// read through that handle, a symlink judged by its target.
#include "disposal/checked_copy_win32.h"

namespace brelvanto {
namespace {

// Whether the name itself, opened with FILE_FLAG_OPEN_REPARSE_POINT, is a
// symlink or junction, which only its reparse tag tells.
FileResult<bool> link_by_tag(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    return std::unexpected(error_from_windows(::GetLastError()));
  }
  return is_name_surrogate(tag.FileAttributes, tag.ReparseTag);
}

// What the symlink at `path` leads to now. A target that is gone is told
// apart from a name that is gone.
FileResult<HandleFacts> target_facts(const std::wstring& path) {
  NativeHandle target = open_for_attributes(path);
  if (!target) {
    FileError error = error_from_windows(::GetLastError());
    if (error.kind == FileFailure::missing) error.kind = FileFailure::target_missing;
    return std::unexpected(error);
  }
  return facts_of(target.get());
}

// The name of the file system that holds the file open as `handle`.
std::wstring file_system_of(HANDLE handle) {
  wchar_t name[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name,
                                       MAX_PATH + 1)) {
    return {};
  }
  return name;
}

}  // namespace

bool lacks_change_time(std::wstring_view file_system, std::int64_t change_time_ns) {
  if (change_time_ns == 0) return true;
  for (std::wstring_view fat : {L"FAT", L"FAT12", L"FAT16", L"FAT32", L"exFAT"}) {
    if (::CompareStringOrdinal(file_system.data(), static_cast<int>(file_system.size()), fat.data(),
                               static_cast<int>(fat.size()), TRUE) == CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

RemovalResult<> still_identical(const CheckedCopy& copy, const std::wstring& path,
                                const Expected& expected) {
  if (copy.is_link || expected.kept == nullptr) return {};
  if (!lacks_change_time(file_system_of(copy.handle.get()), copy.facts.stamp.ctime_ns)) return {};
  FileResult<FileReader> kept = FileReader::open(*expected.kept);
  if (!kept) return removal_failed(RemovalFailure::kept_changed);
  // Opened by its name again, and found to be the very file checked.
  FileResult<FileReader> mine = FileReader::open(RootedPath{path, path.size(), std::nullopt});
  if (!mine || mine->stamp().identity() != copy.facts.stamp.identity()) {
    return removal_failed(FileError{FileFailure::changed});
  }
  if (!same_bytes(*mine, *kept, expected.stamp.size))
    return removal_failed(FileError{FileFailure::changed});
  return {};
}

FileResult<CheckedCopy> open_checked_copy(const OpenFolder& folder, const NativePath& name,
                                          const Expected& expected, DWORD access) {
  std::wstring path = folder.path() + name;
  CheckedCopy copy;
  copy.handle = NativeHandle(
      ::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!copy.handle) return std::unexpected(error_from_windows(::GetLastError()));
  FileResult<HandleFacts> own = facts_of(copy.handle.get());
  if (!own) return std::unexpected(own.error());
  FileResult<bool> link = link_by_tag(copy.handle.get());
  if (!link) return std::unexpected(link.error());
  copy.is_link = *link;
  copy.facts = *own;
  // The link itself goes, never its target, but only while the target is the
  // file that was compared: a link turned elsewhere is no copy any more.
  FileResult<HandleFacts> checked = copy.is_link ? target_facts(path) : own;
  if (expected.dangling_link) {
    // Only a link whose target is gone, as this pass left it.
    if (copy.is_link && !checked && checked.error().kind == FileFailure::target_missing) {
      return copy;
    }
    return file_failed(FileFailure::changed);
  }
  if (!checked) return std::unexpected(checked.error());
  // A folder is never a copy (and one emptied would be removed).
  if (!stamp_holds(checked->stamp, expected) || (checked->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return file_failed(FileFailure::changed);
  }
  return copy;
}

}  // namespace brelvanto
