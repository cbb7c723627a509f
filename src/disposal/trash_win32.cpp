// The recycle bin on Windows, through the shell's SHFileOperationW with its
// record filled as the shell's own "delete to recycle bin" is: no window, no
// question, undo allowed. The shell's answer alone is not trusted: the call
// can report success for a file it could not move, and where a drive has no
// recycle bin, or the file is too large for it, it destroys the file without
// a word. So the file's absence is checked afterwards, and the recycle bin of
// its drive is asked, before and after, whether it now holds one item more.
#include "disposal/trash.h"

#include "common/full_path_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace brelvanto {
namespace {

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

}  // namespace

FileResult deltorecyclebin(const NativePath& filename) {
  std::wstring from = full_path(filename);
  long long before = 0, after = 0;
  bool counted = recycle_bin_items(from, &before);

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

  if (::GetFileAttributesW(from.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return {FileFailure::no_trash, {}};  // nothing happened to it
  }
  // Gone: into the bin only if the bin holds one item more than before.
  if (counted && recycle_bin_items(from, &after)) {
    if (after <= before) return {FileFailure::destroyed, {}};
  } else if (code != 0 || operation.fAnyOperationsAborted) {
    return {FileFailure::destroyed, {}};
  }
  return {};
}

}  // namespace brelvanto
