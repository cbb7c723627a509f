// Windows only: what the platform files share. The long form of a root and of
// the paths below it; the owning handle; a file's stamp read through a handle;
// the failure kinds of Windows error numbers; 64-bit numbers from their two
// halves; text between code pages and UTF-16, and writing to a console.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/native_file.h"
#include "platform/native_handle.h"

namespace brelvanto {

// The "\\?\" form of a root as typed, which lifts the MAX_PATH limit and
// which the system takes verbatim: the text made absolute by the system (its
// ".." resolved, a drive-relative "C:sub" put on that drive's current folder,
// a device path "\\.\C:\..." or a UNC path put in the same namespace). A path
// already in that form is returned as it is. Only a root may go through this:
// the system also drops trailing dots and spaces from the last name and turns
// names such as "con" into devices, which would lose files of those names.
std::wstring long_form(const std::wstring& root);

// The "\\?\" form of a path the walk found: the long form of its root with
// the names below it appended exactly as they are.
std::wstring long_form(const RootedPath& path);

// `path` joined with `name` by a backslash, unless it ends in one already.
std::wstring joined(const std::wstring& path, const std::wstring& name);

// `bytes` in UTF-16, as decoded from `code_page`.
std::wstring widened(std::string_view bytes, UINT code_page);

// `wide` as UTF-8.
std::string narrowed(const std::wstring& wide);

// True when a name is joined to `text` as it is: it ends in a separator, or is
// a bare drive such as "C:", which takes none either.
bool ends_in_separator(const std::wstring& text);

// Whether `handle` is a console window (rather than a pipe or a file).
bool is_console(HANDLE handle);

// Writes all of `text` to the console `console`; false when it cannot.
bool write_console(HANDLE console, std::wstring_view text);

// Every open shares read, write and delete: the program never keeps another
// program from its own files (folders on the way to a removal are the one
// exception, see open_folder_of).
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The 64-bit number whose high and low halves Windows hands out apart.
inline std::uint64_t join_halves(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// The failure of a file operation that ended in the Windows error `error`.
FileError error_from_windows(DWORD error);

// Nanoseconds since the Unix epoch of a FILETIME count (100 ns steps since
// 1601). 0 stays 0, the file system's "unknown"; times beyond what 64 bits of
// nanoseconds hold (before 1678, after 2262) are pinned to the nearest end.
std::int64_t unix_ns(std::uint64_t filetime);

// What a handle tells of its file.
struct HandleFacts {
  FileStamp stamp;
  DWORD attributes = 0;
  DWORD links = 0;             // how many names the file has
  bool created_known = false;  // the file system gave a creation time (not 0)
};

// The stamp, attributes and link count of the file open as `handle`, which
// needs FILE_READ_ATTRIBUTES. Where the file system keeps no status change
// time, it is 0.
FileResult<HandleFacts> facts_of(HANDLE handle);

// True when `attributes` and `tag` are those of a symlink or junction: a name
// that stands for another one, as opposed to a file that keeps its data
// elsewhere (a cloud placeholder, a deduplicated file).
bool is_name_surrogate(DWORD attributes, DWORD tag);

// File attributes of Windows 10's cloud files, named here because not every
// SDK this builds with has them yet.
constexpr DWORD kAttributeRecallOnOpen = 0x00040000;
constexpr DWORD kAttributePinned = 0x00080000;
constexpr DWORD kAttributeUnpinned = 0x00100000;
constexpr DWORD kAttributeRecallOnDataAccess = 0x00400000;

// True when `attributes` say the file's content is not on this machine's
// disk: an online-only cloud file (OneDrive's Files On-Demand and the like,
// FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS or FILE_ATTRIBUTE_RECALL_ON_OPEN) or
// one moved to other storage such as tape (FILE_ATTRIBUTE_OFFLINE). Reading
// it, or for some opening it, would fetch it back.
bool content_elsewhere(DWORD attributes);

// Opens the file or folder at `path` (its link followed) just to read what a
// handle tells of it.
NativeHandle open_for_attributes(const std::wstring& path);

// What a handle tells of the name at `path` itself: a symlink or junction as
// the link, not its target. The error keeps the system's number, which tells
// a name that is not there from one whose file is deleted but still open.
FileResult<HandleFacts> facts_of_name(const std::wstring& path);

}  // namespace brelvanto
