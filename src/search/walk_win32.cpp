// The walk on Windows: iterative, with FindFirstFileExW on each folder. The
// root is put in its "\\?\" form once, and every name below it is appended to
// that exactly as listed: neither deep trees, nor paths longer than MAX_PATH,
// nor names the system would otherwise alter ("a.txt.", "b ", "con",
// "nul.txt", which Explorer and other programs can make) stop it. A folder
// that is a symlink or junction (a name surrogate) is never entered; other
// reparse points, such as cloud-synced (OneDrive) or deduplicated folders,
// are folders like any other. A symlink to a file is sized through the link,
// by the batch reader's status calls.
// No trash folder is entered, wherever it stands (see platform/trash_names.h),
// and a root that is one, or lies in one, gives nothing: what someone threw
// away there is not a copy to find again, nor one to remove.
#include "search/walk.h"

#include "platform/files_win32.h"
#include "platform/trash_names.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brelvanto {
namespace {

// The text the paths of a folder's entries begin with.
std::wstring prefix_of(const std::wstring& dir) {
  return ends_in_separator(dir) ? dir : dir + L'\\';
}

// A folder to list: its path as shown (the root as typed and the names below
// it) and the "\\?\" path it is opened by.
struct Folder {
  std::wstring shown;
  std::wstring native;
};

struct Listed {
  std::wstring name;
  DWORD attributes;
  DWORD tag;  // the reparse tag, for a reparse point
  std::uint64_t size;
};

// The whole listing of a folder; fails if it could not be read in full.
FileResult<std::vector<Listed>> read_listing(const std::wstring& native) {
  std::wstring pattern = joined(native, L"*");
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return std::unexpected(error_from_windows(::GetLastError()));
  std::vector<Listed> entries;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    DWORD tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
    entries.push_back({std::move(name), data.dwFileAttributes, tag,
                       join_halves(data.nFileSizeHigh, data.nFileSizeLow)});
  } while (::FindNextFileW(find, &data));
  DWORD ended = ::GetLastError();
  ::FindClose(find);
  if (ended != ERROR_NO_MORE_FILES) return std::unexpected(error_from_windows(ended));
  return entries;
}

// True for a symlink or junction: a name that stands for another one. A
// reparse point whose tag the listing leaves out (Wine lists symlinks so)
// counts as one.
bool is_link(const Listed& entry) {
  if (!(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return entry.tag == 0 || is_name_surrogate(entry.attributes, entry.tag);
}

// The entry the listing of its folder gives for the file or folder at
// `native`, with its name as the folder keeps it (whatever the case it was
// named in, or its short 8.3 name).
std::optional<Listed> listed_entry(const std::wstring& native) {
  WIN32_FIND_DATAW data;
  HANDLE find =
      ::FindFirstFileExW(native.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  ::FindClose(find);
  DWORD tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
  return Listed{data.cFileName, data.dwFileAttributes, tag,
                join_halves(data.nFileSizeHigh, data.nFileSizeLow)};
}

// True when the folder at `native` holds a folder named exactly `name` (not
// a link to one).
bool holds_folder(const std::wstring& native, const std::wstring& name) {
  std::optional<Listed> entry = listed_entry(joined(native, name));
  return entry && entry->name == name && (entry->attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !is_link(*entry);
}

// True when the folder `name` in the folder at `native` is a trash folder:
// by its name, or, for `Trash`, by the `files` and `info` folders of the
// freedesktop.org layout.
bool is_trash_folder(const std::wstring& native, const std::wstring& name) {
  switch (trash_folder_name(std::wstring_view(name))) {
    case TrashFolderName::yes:
      return true;
    case TrashFolderName::if_halves: {
      std::wstring folder = joined(native, name);
      return holds_folder(folder, L"files") && holds_folder(folder, L"info");
    }
    case TrashFolderName::no:
      break;
  }
  return false;
}

// True when the folder at `native` (a "\\?\" path) is a trash folder or lies
// in one, by the names on its path, each as its folder keeps it. The first
// name (the drive or volume, or "UNC" with the server) holds the tree.
bool is_in_trash(const std::wstring& native) {
  constexpr std::size_t kLong = 4;  // "\\?\"
  std::vector<std::wstring> names;
  for (std::size_t start = std::min(kLong, native.size()); start < native.size();) {
    std::size_t end = std::min(native.find(L'\\', start), native.size());
    if (end > start) names.push_back(native.substr(start, end - start));
    start = end + 1;
  }
  bool unc = !names.empty() &&
             ::CompareStringOrdinal(names[0].c_str(), -1, L"UNC", -1, TRUE) == CSTR_EQUAL;
  std::size_t first = unc ? 2 : 1;
  std::wstring folder = native.substr(0, std::min(kLong, native.size()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::wstring name = names[i];
    if (i >= first) {
      if (std::optional<Listed> entry = listed_entry(joined(folder, name))) name = entry->name;
      if (is_trash_folder(folder, name)) return true;
    }
    folder = joined(folder, name);
  }
  return false;
}

// Which folder `native` names now, if it names a folder: its identity, which
// is not known where the file system tells none (a share that gives every
// file the ID 0).
std::optional<FileIdentity> folder_identity(const std::wstring& native) {
  NativeHandle folder = open_for_attributes(native);
  if (!folder) return std::nullopt;
  FileResult<HandleFacts> facts = facts_of(folder.get());
  if (!facts || !(facts->attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  return facts->stamp.identity();
}

// Reports `files`, what the listing of the folder at `native` gave that is
// no folder, in listing order, the folder's prefix first when there is any.
// A link is sized through it, and left out when it leads to a folder or
// nowhere, or to a file whose content is elsewhere. A file whose content is
// elsewhere is only counted.
void report_files(const std::wstring& native, const RootedPath& prefix,
                  const std::vector<Listed*>& files, BatchReader& reader,
                  const WalkVisitor& visitor) {
  std::vector<std::wstring*> links;
  for (Listed* entry : files) {
    if (is_link(*entry)) links.push_back(&entry->name);
  }
  std::vector<std::optional<EntryStatus>> through;
  if (!links.empty()) through = reader.status_in(LookupFolder{.path = &native}, links);
  std::size_t next_link = 0;
  bool announced = false;
  for (Listed* entry : files) {
    std::uint64_t size = entry->size;
    if (content_elsewhere(entry->attributes)) {
      visitor.elsewhere();
      continue;
    }
    if (is_link(*entry)) {
      const std::optional<EntryStatus>& status = through[next_link++];
      if (!status || status->folder) continue;
      size = status->size;
    }
    if (!announced) {
      visitor.folder(prefix);
      announced = true;
    }
    visitor.file(std::move(entry->name), size);
  }
}

}  // namespace

void walk_tree(const NativePath& root, BatchReader& reader, const WalkVisitor& visitor) {
  const std::wstring& root_text = root;
  if (root_text.empty() || root_text.find(L'\0') != std::wstring::npos) return;
  // The root as the paths below it begin, so that it is made absolute exactly
  // as a later lookup of one of those paths makes it (see long_form).
  std::wstring root_prefix = prefix_of(root_text);
  std::wstring root_native = long_form(root_prefix);
  std::optional<FileIdentity> root_identity = folder_identity(root_native);
  if (!root_identity) return;
  if (is_in_trash(root_native)) {
    visitor.root_left_out();
    return;
  }
  // A root of unknown identity cannot be told from another later; the paths
  // below it are then taken as they are.
  if (!root_identity->known()) root_identity.reset();
  std::size_t relative_start = root_prefix.size();

  // Depth first, each folder's subfolders in listing order: the stack
  // holds them reversed.
  std::vector<Folder> stack{{root_text, std::move(root_native)}};
  while (!stack.empty()) {
    Folder dir = std::move(stack.back());
    stack.pop_back();
    FileResult<std::vector<Listed>> listed = read_listing(dir.native);
    if (!listed) continue;
    std::vector<Listed>& entries = *listed;
    std::vector<Folder> subfolders;
    std::vector<Listed*> files;
    std::wstring prefix = prefix_of(dir.shown);
    for (Listed& entry : entries) {
      if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        files.push_back(&entry);
      } else if (!is_link(entry) && !is_trash_folder(dir.native, entry.name)) {
        subfolders.push_back({prefix + entry.name, joined(dir.native, entry.name)});
      }
    }
    report_files(dir.native, RootedPath{prefix, relative_start, root_identity}, files, reader,
                 visitor);
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
      stack.push_back(std::move(*it));
  }
}

}  // namespace brelvanto
