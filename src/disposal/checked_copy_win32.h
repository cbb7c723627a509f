// Windows only: the check of an extra copy that the removal and the recycle
// bin both make, on the very handle they then act on.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files_win32.h"
#include "platform/native_file.h"
#include "disposal/removal.h"

namespace brelvanto {

// An extra copy opened as itself, and found to be the copy that was compared.
struct CheckedCopy {
  NativeHandle handle;  // the name itself: a symlink as the link
  bool is_link = false;
  HandleFacts facts;  // of the link itself, for a symlink
};

// Opens `name` in `folder` without following a symlink, with `access` besides
// FILE_READ_ATTRIBUTES, and checks on that very handle that it is the file of
// `terms`, field for field; a symlink is checked by its target instead
// (`target_missing` when that is gone, unless `terms` let a link whose
// target is gone go). A file that is not the one fails as `changed`.
FileResult<CheckedCopy> open_checked_copy(const OpenFolder& folder, const NativePath& name,
                                          const RemovalTerms& terms, DWORD access);

// True when the volume keeps no status change time for its files: FAT,
// FAT32 and exFAT (`file_system`, as the volume names it), or any whose
// file gave `change_time_ns` 0. There a same-size rewrite within one step of
// the write time (2 seconds on FAT) leaves the stamp as it was.
bool lacks_change_time(std::wstring_view file_system, std::int64_t change_time_ns);

// A named stream of a file: its name as the system lists it (":name:$DATA")
// and its size.
struct NamedStream {
  std::wstring name;
  std::uint64_t size = 0;
};

// Whether the stream `name` takes part in telling a copy from the kept file:
// any named stream but the marks a download leaves, which copies of one file
// commonly differ in: Zone.Identifier (where it came from) and SmartScreen
// (Edge's verdict on it); not the unnamed stream, "::$DATA", which is the
// content compared.
bool stream_counts(const std::wstring& name);

// Whether two files' named streams that count are alike as far as their
// lists tell: the same names, in any case, with the same sizes.
bool same_stream_list(std::vector<NamedStream> a, std::vector<NamedStream> b);

// Whether removing the checked copy loses nothing the kept file does not
// hold, in what its stamp cannot tell, asked right before it goes:
// - a named stream but a download's marks holds data that goes with the copy,
//   so each must be the kept file's, of the same name, size and bytes, or
//   the copy fails as `streams_differ`;
// - where the copy's volume or the kept file's keeps no change time, a
//   same-size rewrite of either since the comparison leaves the stamps as
//   they were, so their content is compared once more; a copy that differs
//   or cannot be read fails as `changed`.
// The copy's streams and content are read through handles found to be the
// checked file, its streams listed as the kept file's are; a kept file that
// cannot be read fails as `KeptFile::open` does, an interrupt meanwhile as
// `stopped`. A symlink, whose target stays, succeeds.
RemovalResult<> nothing_lost(const CheckedCopy& copy, const std::wstring& path,
                             const RemovalTerms& terms);

}  // namespace brelvanto
