// Deleting for good on Windows, through the handle the copy was checked on.
// The copy is opened by its name in the checked folder as itself (a symlink
// as the link) with delete access, checked on that very handle, and the
// deletion is asked of that same handle: the file deleted is the file that
// was checked, whatever is renamed around it meanwhile.
//
// Where the system has it (Windows 10 1809 and later, on NTFS), the deletion
// has POSIX semantics and ignores the read-only attribute: the name is gone
// once this handle closes, even while another program has the file open.
// Elsewhere the classic disposition is used, which takes the name away when
// the handle is closed and refuses a read-only file; such a file has its
// read-only attribute cleared first, and set again if it still cannot go.
#include "disposal/removal.h"

#include <windows.h>

#include <cstring>

#include "platform/files_win32.h"
#include "platform/seam.h"
#include "disposal/checked_copy_win32.h"

namespace brelvanto {
namespace {

// Named here because not every SDK this builds with has them yet: the
// disposition class and flags that came with Windows 10.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;
struct DispositionEx {
  DWORD flags;
};

// The attributes SetFileInformationByHandle takes back; the others (folder,
// reparse point, compression...) are the file system's to set.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool delete_at_once(HANDLE handle) {
  DispositionEx info{kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
  return ::SetFileInformationByHandle(handle, kDispositionInfoEx, &info, sizeof info);
}

bool delete_on_close(HANDLE handle) {
  FILE_DISPOSITION_INFO info{TRUE};
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info);
}

// Sets the attributes of the file open as `handle`, which has no write access
// to them, through a second handle opened from it rather than by its name.
bool set_attributes(HANDLE handle, DWORD attributes) {
  NativeHandle writer(::ReOpenFile(handle, FILE_WRITE_ATTRIBUTES, kShareAll,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
  if (!writer) return false;
  FILE_BASIC_INFO basic{};  // times left at 0 stay as they are
  attributes &= kSettableAttributes;
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(writer.get(), FileBasicInfo, &basic, sizeof basic);
}

FileResult<> delete_read_only(HANDLE handle, DWORD attributes) {
  if (!set_attributes(handle, attributes & ~FILE_ATTRIBUTE_READONLY)) {
    return std::unexpected(error_from_windows(::GetLastError()));
  }
  if (delete_on_close(handle)) return {};
  FileError error = error_from_windows(::GetLastError());
  set_attributes(handle, attributes);
  return std::unexpected(error);
}

// How a deletion went through.
struct Deletion {
  // The read-only attribute was cleared to let the deletion through; a file
  // that lives on under another name gets it back.
  bool read_only_cleared = false;
};

FileResult<Deletion> delete_through(const CheckedCopy& copy) {
  HANDLE handle = copy.handle.get();
  if (delete_at_once(handle)) return Deletion{false};
  if (delete_on_close(handle)) return Deletion{false};
  DWORD error = ::GetLastError();
  if (error == ERROR_ACCESS_DENIED && (copy.facts.attributes & FILE_ATTRIBUTE_READONLY)) {
    FileResult<> deleted = delete_read_only(handle, copy.facts.attributes);
    if (!deleted) return std::unexpected(deleted.error());
    return Deletion{true};
  }
  return std::unexpected(error_from_windows(error));
}

// Opens the file of `stamp` on the volume of `folder` by its file ID, which
// names cannot fool: the whole 128-bit ID where the system takes one, else
// its 64-bit index.
NativeHandle open_by_id(const OpenFolder& folder, const FileStamp& stamp) {
  FILE_ID_DESCRIPTOR id{};
  id.dwSize = sizeof id;
  id.Type = ExtendedFileIdType;
  std::memcpy(id.ExtendedFileId.Identifier, &stamp.inode, sizeof stamp.inode);
  std::memcpy(id.ExtendedFileId.Identifier + sizeof stamp.inode, &stamp.inode_high,
              sizeof stamp.inode_high);
  NativeHandle file(::OpenFileById(folder.handle(), &id, FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   FILE_FLAG_BACKUP_SEMANTICS));
  if (file || stamp.inode_high != 0) return file;
  id = FILE_ID_DESCRIPTOR{};
  id.dwSize = sizeof id;
  id.Type = FileIdType;
  id.FileId.QuadPart = static_cast<LONGLONG>(stamp.inode);
  return NativeHandle(::OpenFileById(folder.handle(), &id, FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                     FILE_FLAG_BACKUP_SEMANTICS));
}

// The stamp of a file that lives on under another name once this one is gone:
// its status change time moved, and later checks in the pass must expect it.
// Either disposition may take the name away only as the handle closes (the
// POSIX one does so for a file with other names), so the handle is closed
// first and the file found again by its ID.
std::optional<FileStamp> stamp_after(const OpenFolder& folder, CheckedCopy copy,
                                     const Deletion& deletion) {
  FileResult<HandleFacts> now = facts_of(copy.handle.get());
  if (!now) return std::nullopt;
  copy.handle.reset();
  NativeHandle survivor = open_by_id(folder, now->stamp);
  if (survivor && deletion.read_only_cleared) set_attributes(survivor.get(), copy.facts.attributes);
  if (!survivor) return now->stamp;
  FileResult<HandleFacts> after = facts_of(survivor.get());
  // Without it, the stamp read just before the close is the nearest there is.
  return after && same_file(after->stamp, now->stamp) ? after->stamp : now->stamp;
}

}  // namespace

RemovalResult<Removal> remove_for_good(const OpenFolder& folder, const NativePath& name,
                                       const RemovalTerms& terms) {
  FileResult<CheckedCopy> copy = open_checked_copy(folder, name, terms, DELETE);
  if (!copy) return removal_failed(copy.error());
  test_pause("before-removal");
  // The copy is held by its handle; the kept file is looked at once more.
  if (RemovalResult<> kept = terms.kept.unchanged(); !kept) {
    return std::unexpected(kept.error());
  }
  if (RemovalResult<> kept = nothing_lost(*copy, folder.path() + name, terms); !kept) {
    return std::unexpected(kept.error());
  }
  FileResult<Deletion> deletion = delete_through(*copy);
  if (!deletion) return removal_failed(deletion.error());
  Removal removal;
  removal.file_touched = !copy->is_link;
  if (removal.file_touched && copy->facts.links > 1) {
    removal.file_after = stamp_after(folder, std::move(*copy), *deletion);
  }
  return removal;
}

}  // namespace brelvanto
