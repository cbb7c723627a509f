// The walk on Windows: iterative, with FindFirstFileExW on each directory and
// "\\?\" paths inside, so that neither deep trees nor paths longer than
// MAX_PATH stop it. A junction or symlink to a directory is a directory that
// is never entered; a symlink to a file is sized through the link. The
// recycle bin at the top of a drive is not entered either: what the program
// (or anyone) threw away there is not a copy to find again.
#include "search/walk.h"

#include "common/files_win32.h"

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brelvanto {
namespace {

bool ends_in_separator(const std::wstring& text) {
  if (text.empty()) return false;
  wchar_t last = text.back();
  // A bare drive such as "C:" takes no separator either.
  return last == L'\\' || last == L'/' || (text.size() == 2 && last == L':');
}

// The text the paths of a directory's entries begin with.
std::wstring prefix_of(const std::wstring& dir) {
  return ends_in_separator(dir) ? dir : dir + L'\\';
}

struct Listed {
  std::wstring name;
  DWORD attributes;
  std::uint64_t size;
};

// The whole listing of a directory, or false if it could not be read in full.
bool read_listing(const std::wstring& dir, std::vector<Listed>* entries) {
  std::wstring pattern = long_form(dir);
  pattern += pattern.back() == L'\\' ? L"*" : L"\\*";
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries->push_back({std::move(name), data.dwFileAttributes,
                        join_halves(data.nFileSizeHigh, data.nFileSizeLow)});
  } while (::FindNextFileW(find, &data));
  bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(find);
  return complete;
}

// The size of the file a link leads to, if it leads to a file.
bool size_through_link(const std::wstring& path, std::uint64_t* size) {
  UniqueHandle handle = open_for_attributes(long_form(path));
  if (!handle) return false;
  FileResult why;
  std::optional<HandleFacts> facts = facts_of(handle.get(), &why);
  if (!facts || (facts->attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  *size = facts->stamp.size;
  return true;
}

// The recycle bin's folder, in any case: the system does not tell case apart.
bool is_recycle_bin(const std::wstring& name) {
  return ::CompareStringOrdinal(name.c_str(), static_cast<int>(name.size()), L"$Recycle.Bin", -1,
                                TRUE) == CSTR_EQUAL;
}

// True when `dir` is the top of a volume: a drive's root, or the folder a
// volume is mounted on.
bool is_volume_root(const std::wstring& dir) {
  std::wstring path = long_form(dir);
  if (path.back() != L'\\') path.push_back(L'\\');
  std::wstring volume(path.size() + 2, L'\0');
  if (!::GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
    return false;
  }
  volume.resize(volume.find(L'\0'));
  return ::CompareStringOrdinal(volume.c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Which folder the root text names now, if it names a folder at all.
std::optional<FileIdentity> folder_identity(const std::wstring& root_text) {
  UniqueHandle folder = open_for_attributes(long_form(root_text));
  FileResult why;
  std::optional<HandleFacts> facts = folder ? facts_of(folder.get(), &why) : std::nullopt;
  if (!facts || !(facts->attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  return facts->stamp.identity();
}

}  // namespace

void walk_tree(const NativePath& root, const WalkVisitor& visitor) {
  const std::wstring& root_text = root;
  if (root_text.empty() || root_text.find(L'\0') != std::wstring::npos) return;
  std::optional<FileIdentity> root_identity = folder_identity(root_text);
  if (!root_identity) return;
  std::size_t relative_start =
      ends_in_separator(root_text) ? root_text.size() : root_text.size() + 1;

  // Depth first, each directory's subdirectories in listing order: the stack
  // holds them reversed.
  std::vector<std::wstring> stack{root_text};
  while (!stack.empty()) {
    std::wstring dir = std::move(stack.back());
    stack.pop_back();
    std::vector<Listed> entries;
    if (!read_listing(dir, &entries)) continue;
    std::vector<std::wstring> subdirectories;
    std::wstring prefix = prefix_of(dir);
    bool announced = false;
    for (Listed& entry : entries) {
      std::wstring path = prefix + entry.name;
      if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        bool enter = !(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                     !(is_recycle_bin(entry.name) && is_volume_root(dir));
        if (enter) subdirectories.push_back(std::move(path));
        continue;
      }
      std::uint64_t size = entry.size;
      if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !size_through_link(path, &size))
        continue;
      if (!announced) {
        visitor.directory(RootedPath{prefix, relative_start, root_identity});
        announced = true;
      }
      visitor.file(std::move(entry.name), size);
    }
    for (auto it = subdirectories.rbegin(); it != subdirectories.rend(); ++it)
      stack.push_back(std::move(*it));
  }
}

}  // namespace brelvanto
