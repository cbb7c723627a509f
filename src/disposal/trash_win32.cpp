// The recycle bin on Windows, through the shell's SHFileOperationW with its
// record filled as the shell's own "delete to recycle bin" is: no window, no
// question, undo allowed. The copy is first opened as itself and checked on
// that handle, as for a deletion. The shell, though, takes only a path and
// looks the name up again: a file renamed onto the name between the check and
// that lookup goes to the bin in the checked file's place. The folder it lies
// in is held open and cannot be swapped meanwhile; the name itself can. The
// handle stays open during the call, with attribute access only, which takes
// no part in sharing and so never stands in the shell's way; the file's stamp
// after the move is read through it.
//
// The shell's answer alone is not trusted: the call can report success for a
// file it could not move, and where a drive has no recycle bin, or the file is
// too large for it, it destroys the file without a word. So the name's
// absence is checked afterwards, and the recycle bin of the drive is asked,
// before and after, whether it now holds one item more.
#include "disposal/trash.h"

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "common/files_win32.h"
#include "common/seam.h"
#include "disposal/checked_copy_win32.h"

namespace brelvanto {
namespace {

// The shell takes no "\\?\" path; the plain full path is what it understands.
std::wstring shell_form(const std::wstring& long_path) {
  if (long_path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + long_path.substr(8);
  if (long_path.rfind(L"\\\\?\\", 0) == 0) return long_path.substr(4);
  return long_path;
}

// How many items the recycle bin of the file's drive holds, if it can say.
bool recycle_bin_items(const std::wstring& file, long long* items) {
  wchar_t volume[MAX_PATH + 1];
  if (!::GetVolumePathNameW(file.c_str(), volume, MAX_PATH + 1)) return false;
  SHQUERYRBINFO info{};
  info.cbSize = sizeof info;
  if (FAILED(::SHQueryRecycleBinW(volume, &info))) return false;
  *items = info.i64NumItems;
  return true;
}

// The shell's delete with undo: the classic record, 0x54 in its flags.
bool shell_recycle(const std::wstring& from) {
  std::wstring list = from;
  list.push_back(L'\0');  // the shell's list ends with an empty entry
  SHFILEOPSTRUCTW operation{};
  operation.hwnd = nullptr;
  operation.wFunc = FO_DELETE;
  operation.pFrom = list.c_str();
  operation.pTo = nullptr;
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO;  // 0x54
  operation.hNameMappings = nullptr;
  operation.lpszProgressTitle = nullptr;
  int code = ::SHFileOperationW(&operation);
  return code == 0 && !operation.fAnyOperationsAborted;
}

}  // namespace

Removal deltorecyclebin(const OpenFolder& folder, const NativePath& name,
                        const FileStamp& expected) {
  Removal removal;
  FileResult why;
  std::optional<CheckedCopy> copy = open_checked_copy(folder, name, expected, 0, &why);
  if (!copy) {
    removal.result = why;
    return removal;
  }
  std::wstring path = folder.path() + name;
  std::wstring from = shell_form(path);
  long long before = 0, after = 0;
  bool counted = recycle_bin_items(from, &before);
  test_pause("before-removal");
  bool shell_ok = shell_recycle(from);
  // Read now: in the bin the file lives on, its status change time moved by
  // the move. Then let go: a shell that deleted the file instead, while this
  // handle was open, left its name pending until the last handle closes.
  std::optional<HandleFacts> moved = facts_of(copy->handle.get(), &why);
  copy->handle.reset();

  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    removal.result = {RemovalFailure::no_trash};  // nothing happened to it
    return removal;
  }
  // Gone: into the bin only if the bin holds one item more than before.
  bool recycled = counted && recycle_bin_items(from, &after) ? after > before : shell_ok;
  if (!recycled) {
    removal.result = {RemovalFailure::destroyed};
    return removal;
  }
  removal.file_touched = !copy->is_link;
  if (removal.file_touched && moved) {
    // The bin is on the file's own drive, and a move there keeps the file's
    // identity; Wine, for one, no longer tells the drive of a handle whose
    // name has moved, so the identity is the one checked.
    removal.file_after = moved->stamp;
    removal.file_after->device = copy->facts.stamp.device;
    removal.file_after->inode = copy->facts.stamp.inode;
  }
  return removal;
}

}  // namespace brelvanto
