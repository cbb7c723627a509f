// The platform's file access for the files of a search: reading them without
// blocking, with their creation time, and looking them up or removing them
// from their root without ever following a symlink below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/types.h"
#include "platform/native_handle.h"

namespace brelvanto {

// Why a file operation did not happen.
enum class FileFailure {
  missing,         // the file, or a folder on its way, is no longer there
  target_missing,  // the name is a symlink whose target is gone
  changed,         // the file is not the one, or not in the state, it was
  not_regular,     // a folder, FIFO, device or other file that is not read
  left_tree,       // a folder on its way is now a symlink or not a folder
  denied,          // the platform refused access
  read_only,       // the file system is mounted read-only
  no_space,        // the file system is full
  size_limit,      // a write passed the process's file-size limit
  busy,            // the file is in use
  too_long,        // a name or path is longer than the platform takes
  descriptors,     // the process, or the system, has no more files open at once to give
  other,           // anything else
};

// A failed file operation: its kind, and the platform's error number where
// the platform gave one (0 where the program itself found the fault).
struct FileError {
  FileFailure kind = FileFailure::other;
  long code = 0;
};

// What every file operation returns: its value, or why there is none.
template <typename T = void>
using FileResult = std::expected<T, FileError>;

// Whether `error` is a want of descriptors, the process's or the system's,
// rather than anything about the file.
inline bool short_of_descriptors(const FileError& error) {
  return error.kind == FileFailure::descriptors;
}

// The failure of a file operation, ready to return.
inline std::unexpected<FileError> file_failed(FileFailure kind, long code = 0) {
  return std::unexpected(FileError{kind, code});
}

// What a reader will read of its file, which tells the system how far to
// read ahead: all of it, from the start on, or a piece, no more than is asked.
enum class ReadAhead : std::uint8_t { whole, piece };

// A regular file opened for reading; closed when it goes out of scope.
class FileReader {
 public:
  // Opens `file` without blocking and, where allowed, without updating its
  // access time. Anything but a regular file (links followed) is refused, so a
  // FIFO or device is never read.
  static FileResult<FileReader> open(const RootedPath& file, ReadAhead ahead = ReadAhead::whole);

  // A reader of `handle`, a file its caller opened for reading: its stamp is
  // taken now, and anything but a regular file is refused as `open` refuses
  // it.
  static FileResult<FileReader> adopt(NativeHandle handle, ReadAhead ahead = ReadAhead::whole);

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

  // Reads up to `buffer.size()` bytes: how many, 0 at the end of the file.
  FileResult<std::size_t> read(std::span<std::byte> buffer);

  // Reads up to `buffer.size()` bytes from `offset` on, as `read` does, without
  // moving the position `read` goes on from.
  FileResult<std::size_t> read_at(std::span<std::byte> buffer, std::uint64_t offset);

 private:
  FileReader(NativeHandle handle, const FileStamp& stamp, std::int64_t created_ns)
      : handle_(std::move(handle)), stamp_(stamp), created_ns_(created_ns) {}

  NativeHandle handle_;
  FileStamp stamp_;
  std::int64_t created_ns_;
};

// Reads from `offset` on until `buffer` is full or the file ends: how many
// bytes, which is fewer than asked only at the end of the file.
inline FileResult<std::size_t> read_full_at(FileReader& file, std::span<std::byte> buffer,
                                            std::uint64_t offset) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    FileResult<std::size_t> got = file.read_at(buffer.subspan(filled), offset + filled);
    if (!got) return got;
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

// Whether the files `a` and `b` hold the same `size` bytes, read from both
// side by side; a file that ends early or cannot be read holds other bytes.
// Once stop_asked() (platform/interrupts.h), it gives up between two blocks
// and answers false: the caller tells that from a difference by asking too.
bool same_bytes(FileReader& a, FileReader& b, std::uint64_t size);

// A folder held open only so that the names in it can be opened without
// looking up every folder of its path again; the handle reaches nothing by
// itself (O_PATH on Linux). `folder`'s root is `root`, a handle this gave for
// it before, or else is opened as typed and must still be the folder the walk
// opened (`left_tree` where `folder.root` says otherwise); the names below it
// are followed from there without a symlink, so a folder swapped for one since
// the walk fails (`left_tree`). Fails as opening the path would otherwise; on
// Windows, whose reader opens files by their paths, always (`other`, ENOSYS).
FileResult<NativeHandle> open_folder_to_reach(const RootedPath& folder,
                                              std::optional<NativeHandle::Raw> root = {});

// How many more descriptors the process may open now: its limit less those
// open, whichever numbers they have. Empty where that cannot be told, and on
// Windows, which sets no such limit.
std::optional<std::size_t> descriptors_free();

// How many folders a search may hold open so at once: a quarter of the
// descriptors still free (`descriptors_free`), so that three quarters stay
// free for the files it reads whatever the process was started with. 0 where
// those open cannot be counted, and on Windows.
std::size_t folders_to_hold();

// The system's physical memory in bytes, which the kernel's caches of files
// and their names share with everything else; 0 where it cannot be told.
std::uint64_t memory_size();

// Lets the process have as many descriptors as the system allows it (on
// Linux its soft limit raised to its hard one, which often stands at 1,024
// where the hard one allows far more), so that a search can hold its
// folders open, and makes room at once for `open_at_once` of them (no more
// than the limit). To be called while the process has one thread: Linux
// grows a process's table of descriptors step by step as more are open,
// and once other threads share it (the ring's workers), each step waits
// for every processor to pass a quiescent point, milliseconds at a time.
// Where the limit cannot be raised, it stays; nothing to do on Windows.
void allow_all_descriptors(std::size_t open_at_once);

// Asks that the process see files whose content lies elsewhere (online-only
// cloud files) as what they are, with the attributes that say so, where the
// system could disguise them as ordinary files for some programs; a read of
// a disguised one would fetch its content. Once, at start. Windows 10 1803 on
// (RtlSetProcessPlaceholderCompatibilityMode); elsewhere nothing to do.
void expose_placeholders();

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

// A file's name in its folder, the folder held open.
struct PlacedName {
  OpenFolder folder;
  NativePath name;
};

// Opens the folder holding `file`: the root as typed (if it is a symlink, that
// is the user's choice), then each folder below it one name at a time without
// following a symlink; with the file's own name there. Fails when a folder on
// the way is gone, no longer a folder, or a symlink (`left_tree`).
FileResult<PlacedName> open_folder_of(const RootedPath& file);

// The stamp of `name` in `folder`, its link followed, as when the file was
// read, asked of the file system itself past what the kernel keeps of it
// (FUSE and network file systems). A dangling symlink gives `target_missing`.
FileResult<FileStamp> stamp_in(const OpenFolder& folder, const NativePath& name);

// The stamp of `file` as it is now, reached as by `open_folder_of`.
FileResult<FileStamp> stamp_beneath(const RootedPath& file);

// Opens `name` in `folder` for reading as `FileReader::open` opens a file,
// its own name followed if it is a symlink.
FileResult<FileReader> open_in(const OpenFolder& folder, const NativePath& name);

}  // namespace brelvanto
