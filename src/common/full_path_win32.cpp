// Full and long forms of Windows paths, through GetFullPathNameW.
#include "common/full_path_win32.h"

#include <windows.h>

namespace brelvanto {

std::wstring full_path(const std::wstring& text) {
  DWORD length = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (length == 0) return text;
  std::wstring full(length, L'\0');
  // Here the returned length leaves out the terminator that the first call counted, so resizing
  // trims it.
  full.resize(::GetFullPathNameW(text.c_str(), length, full.data(), nullptr));
  return full;
}

std::wstring long_form(const std::wstring& text) {
  // Tested before the "\\" check below, which such a path would also match and gain a second
  // prefix.
  if (text.rfind(L"\\\\?\\", 0) == 0) return text;
  std::wstring full = full_path(text);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace brelvanto
