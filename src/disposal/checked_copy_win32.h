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
// `expected`, field for field; a symlink is checked by its target instead
// (`target_missing` when that is gone), or, where `expected` is a dangling
// link, found to be a link whose target is gone. A file that is not the one
// fails as `changed`.
FileResult<CheckedCopy> open_checked_copy(const OpenFolder& folder, const NativePath& name,
                                          const Expected& expected, DWORD access);

// True when the volume keeps no status change time for its files: FAT,
// FAT32 and exFAT (`file_system`, as the volume names it), or any whose
// file gave `change_time_ns` 0. There a same-size rewrite within one step of
// the write time (2 seconds on FAT) leaves the stamp as it was.
bool lacks_change_time(std::wstring_view file_system, std::int64_t change_time_ns);

// Where the copy's volume keeps no change time, its stamp cannot tell that it
// or the kept file was rewritten since the comparison: their content is
// compared once more, the copy read through a handle found to be the checked
// file. Fails as `changed` for a copy that differs or cannot be read, as
// `kept_changed` for a kept file that cannot; elsewhere, and for a symlink,
// whose target stays, succeeds at once.
RemovalResult<> still_identical(const CheckedCopy& copy, const std::wstring& path,
                                const Expected& expected);

// A named stream of a file: its name as the system lists it (":name:$DATA")
// and its size.
struct NamedStream {
  std::wstring name;
  std::uint64_t size = 0;
};

// Whether the stream `name` takes part in telling a copy from the kept file:
// any named stream but Zone.Identifier (where a file was downloaded from,
// which copies of one file commonly differ in); not the unnamed stream,
// "::$DATA", which is the content compared.
bool stream_counts(const std::wstring& name);

// Whether two files' named streams that count are alike as far as their
// lists tell: the same names, in any case, with the same sizes.
bool same_stream_list(std::vector<NamedStream> a, std::vector<NamedStream> b);

// A copy that differs from the kept file in a named stream other than
// Zone.Identifier holds data the kept file does not, which its removal would
// destroy: fails as `streams_differ` unless both have the same named
// streams, byte for byte, and as `kept_changed` when the kept file's cannot
// be read. A symlink, whose target stays, succeeds at once.
RemovalResult<> streams_as_kept(const CheckedCopy& copy, const std::wstring& path,
                                const Expected& expected);

}  // namespace brelvanto
