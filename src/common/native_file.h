// The platform's file access for the files of a search: reading them without
// blocking, with their creation time, and looking them up or removing them
// from their root without ever following a symlink below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/types.h"

namespace brelvanto {

// Why a file operation did not happen.
enum class FileFailure {
  none,
  missing,     // the file, or a directory on its way, is no longer there
  changed,     // the file is not the one, or not in the state, it was
  left_tree,   // a directory on its way is now a symlink or not a directory
  denied,      // the platform refused access
  no_trash,    // no trash could take the file
  destroyed,   // the platform deleted the file for good instead of recycling it
  other,       // anything else; the detail says what
};

struct FileResult {
  FileFailure failure = FileFailure::none;
  std::string detail;  // the platform's own words for `other`

  bool ok() const { return failure == FileFailure::none; }
};

// A regular file opened for reading; closed when it goes out of scope.
class FileReader {
 public:
  // Opens `file` without blocking and, where allowed, without updating its
  // access time. Anything but a regular file (links followed) is refused, so a
  // FIFO or device is never read.
  static std::optional<FileReader> open(const TreePath& file, FileResult* why);

  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // The file's stamp taken right after it was opened.
  const FileStamp& stamp() const { return stamp_; }

  // The file's creation time in nanoseconds since the epoch, from the same
  // moment; where the file system keeps no creation time, the time its
  // metadata last changed.
  std::int64_t created_ns() const { return created_ns_; }

  // Reads up to `buffer.size()` bytes: returns how many, 0 at the end of the
  // file, and -1 on a read error.
  std::ptrdiff_t read(std::span<std::byte> buffer);

  // Reads up to `buffer.size()` bytes from `offset` on, as `read` does, without
  // moving the position `read` goes on from.
  std::ptrdiff_t read_at(std::span<std::byte> buffer, std::uint64_t offset);

 private:
  FileReader(std::intptr_t handle, const FileStamp& stamp, std::int64_t created_ns);

  // A descriptor on Linux, a HANDLE on Windows; -1 is neither.
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_;
  FileStamp stamp_;
  std::int64_t created_ns_;
};

// Reads until `buffer` is full or the file ends: returns how many bytes, which
// is fewer than asked only at the end of the file, or -1 on a read error.
inline std::ptrdiff_t read_full(FileReader& file, std::span<std::byte> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    std::ptrdiff_t got = file.read(buffer.subspan(filled));
    if (got < 0) return -1;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return static_cast<std::ptrdiff_t>(filled);
}

// The stamp of `file` as it is now, reached from its root through directories
// only (the last name's link is followed, as when the file was read).
std::optional<FileStamp> stamp_beneath(const TreePath& file, FileResult* why);

// Removes the name `file` itself (a symlink as the link, never its target),
// reached as by `stamp_beneath`, but only while its stamp is still `expected`.
FileResult remove_beneath(const TreePath& file, const FileStamp& expected);

}  // namespace brelvanto
