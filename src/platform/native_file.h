// The platform's file access for the files of a search: reading them without
// blocking, with their creation time, and looking them up or removing them
// from their root without ever following a symlink below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/types.h"
#include "platform/native_handle.h"

namespace brelvanto {

// Why a file operation did not happen; `other` carries the platform's error
// number.
enum class FileFailure {
  none,
  missing,         // the file, or a folder on its way, is no longer there
  target_missing,  // the name is a symlink whose target is gone
  changed,         // the file is not the one, or not in the state, it was
  left_tree,       // a folder on its way is now a symlink or not a folder
  denied,          // the platform refused access
  read_only,       // the file system is mounted read-only
  no_space,        // the file system is full
  size_limit,      // a write passed the process's file-size limit
  busy,            // the file is in use
  too_long,        // a name or path is longer than the platform takes
  other,           // anything else; `code` is the platform's error number
};

struct FileResult {
  FileResult() = default;
  FileResult(FileFailure failure, long code = 0) : failure(failure), code(code) {}

  FileFailure failure = FileFailure::none;
  long code = 0;  // the platform's error number, for `other`

  bool ok() const { return failure == FileFailure::none; }
};

// A regular file opened for reading; closed when it goes out of scope.
class FileReader {
 public:
  // Opens `file` without blocking and, where allowed, without updating its
  // access time. Anything but a regular file (links followed) is refused, so a
  // FIFO or device is never read.
  static std::optional<FileReader> open(const RootedPath& file, FileResult* why);

  // The platform's descriptor or handle, for reads made elsewhere; the
  // reader keeps it.
  NativeHandle::Raw native_handle() const { return handle_.get(); }

  // The file's stamp taken right after it was opened.
  const FileStamp& stamp() const { return stamp_; }

  // The file's creation time in nanoseconds since the epoch, from the same
  // moment. On Linux, where the file system keeps no creation time, the time
  // its metadata last changed; on Windows a file whose creation time is
  // unknown (0) cannot be opened for reading at all.
  std::int64_t created_ns() const { return created_ns_; }

  // Reads up to `buffer.size()` bytes: returns how many, 0 at the end of the
  // file, and -1 on a read error.
  std::ptrdiff_t read(std::span<std::byte> buffer);

  // Reads up to `buffer.size()` bytes from `offset` on, as `read` does, without
  // moving the position `read` goes on from.
  std::ptrdiff_t read_at(std::span<std::byte> buffer, std::uint64_t offset);

 private:
  FileReader(NativeHandle handle, const FileStamp& stamp, std::int64_t created_ns)
      : handle_(std::move(handle)), stamp_(stamp), created_ns_(created_ns) {}

  NativeHandle handle_;
  FileStamp stamp_;
  std::int64_t created_ns_;
};

// Reads from `offset` on until `buffer` is full or the file ends: returns how
// many bytes, which is fewer than asked only at the end of the file, or -1 on
// a read error.
inline std::ptrdiff_t read_full_at(FileReader& file, std::span<std::byte> buffer,
                                   std::uint64_t offset) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    std::ptrdiff_t got = file.read_at(buffer.subspan(filled), offset + filled);
    if (got < 0) return -1;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return static_cast<std::ptrdiff_t>(filled);
}

// A folder on the way to a file, held open: a descriptor on Linux, a handle
// on Windows, with the folder's path as the platform uses it. Closed when it
// goes out of scope.
class OpenFolder {
 public:
  OpenFolder(NativeHandle handle, NativePath path)
      : handle_(std::move(handle)), path_(std::move(path)) {}

  NativeHandle::Raw handle() const { return handle_.get(); }
  // The folder's path, ending in a separator, ready for a name to be joined.
  const NativePath& path() const { return path_; }

 private:
  NativeHandle handle_;
  NativePath path_;
};

// Opens the folder holding `file`: the root as typed (if it is a symlink, that
// is the user's choice), then each folder below it one name at a time without
// following a symlink. `name` gets the file's own name there. Empty, with the
// reason in `why`, when a folder on the way is gone, no longer a folder, or a
// symlink (`left_tree`).
std::optional<OpenFolder> open_folder_of(const RootedPath& file, NativePath* name, FileResult* why);

// The stamp of `name` in `folder`, its link followed, as when the file was
// read. A dangling symlink gives `target_missing`.
std::optional<FileStamp> stamp_in(const OpenFolder& folder, const NativePath& name,
                                  FileResult* why);

// The stamp of `file` as it is now, reached as by `open_folder_of`.
std::optional<FileStamp> stamp_beneath(const RootedPath& file, FileResult* why);

}  // namespace brelvanto
