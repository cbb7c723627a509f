// Reading many files at once from one thread: the sizes the census takes of
// a folder's files, the samples of a bucket's files, and the blocks of a
// partition's files read side by side. On Linux one io_uring ring keeps many
// opens, status calls and reads in flight, so the kernel's waits overlap
// instead of following each other; on Windows overlapped reads on one I/O
// completion port keep many reads in flight, the opens and status calls
// made one after another. Where neither can be set up, the plain system
// calls do the same work one after another. Whichever serves, every guard
// of a single read stays: a file is opened without blocking and following
// links, its status is taken from the open descriptor, and its bytes count
// only once it is checked to be a regular file of the counted size. The one
// exception is a job that only sorts files (see `sorts_only`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/native_file.h"
#include "common/types.h"

namespace brelvanto {

// One file to open, check, read a piece of, and close.
struct ReadJob {
  const RootedPath* path = nullptr;
  // Where set, the file's name in a folder held open (see FolderHandles): a
  // reader may open it there instead of by its whole `path`, the same file
  // unless a folder on the path was moved in between (then the one the
  // census counted). The ring's reader does. Either way no folder below the
  // root is reached through a symlink: a folder swapped for one since the
  // walk holds no file of the tree.
  const NativePath* name = nullptr;
  NativeHandle::Raw folder{};
  std::uint64_t size = 0;     // the size it was counted with
  std::uint64_t offset = 0;   // where the piece starts
  std::size_t length = 0;     // how long it is: all of it, or the job fails
  std::byte* into = nullptr;  // where it goes; null: a buffer of the reader's
  // Whether the bytes only sort files for a closer look, as the first 4 KiB
  // of a large file do: no group rests on them, and every file that goes on
  // is opened and checked again before its content counts. A reader may then
  // read them without first taking the file's status, which costs a system
  // call per file, as long as what it reads so can take nothing from anyone:
  // never what a FIFO or a terminal put in the file's place holds (see the
  // ring's reader). Its result then carries no stamp.
  bool sorts_only = false;
  // Whether the pages read may stay in the system's cache of files. A search
  // of more files than that cache can hold asks otherwise: the pages it
  // brings in would only push out those the kernel keeps of the names and
  // inodes it looks up next, and the user's own. Pages already cached stay
  // either way. Only a hint, for the ring's reader.
  bool keep_cached = true;

  // How far the system should read ahead: a job that reads less than the
  // whole file wants no more than it asks for.
  ReadAhead read_ahead() const { return length < size ? ReadAhead::piece : ReadAhead::whole; }
};

// What became of a job. `bytes` are valid only during the call that hands
// them over.
struct ReadDone {
  bool ok = false;
  // From the open descriptor, when the file was opened and its status taken.
  std::optional<FileStamp> stamp;
  std::int64_t created_ns = 0;  // the creation time from the same status
  std::span<const std::byte> bytes;
  std::optional<FileError> open_error;  // why the file could not be opened, when it could not
};

// A folder whose entries a batch of status calls looks up, not owned: by its
// open descriptor on Linux, by its path on Windows.
struct LookupFolder {
  NativeHandle::Raw handle{};
  const NativePath* path = nullptr;
};

// What a status call tells of a name, its link followed: whether it leads to
// a folder, and the size of what it leads to.
struct EntryStatus {
  bool folder = false;
  std::uint64_t size = 0;
};

// What stopped a reader for good: the platform's machinery for reading many
// files at once failed (on Linux, the io_uring ring) with the error `code`.
// Nothing it read can be trusted from then on.
struct ReaderFault {
  int code = 0;
};

// The reads of files' contents. Every call is pure: a reader, or a wrapper
// of one, says what each does.
class FileReads {
 public:
  virtual ~FileReads() = default;

  // The most bytes a job may read into the reader's own buffers.
  static constexpr std::size_t kMaxOwnBuffer = 16 * 1024;

  // Runs `count` jobs, several at a time; `done(i, result)` is called once for
  // each, in any order. A file that cannot be opened or read, or is not a
  // regular file of the counted size, is a job that is not ok. At most a
  // fixed number of files are open at once, fewer where the system gives
  // fewer descriptors: an open refused for want of one waits until the reader
  // has closed some of its own, and fails only when the reader holds none.
  virtual void read_files(std::size_t count, const std::function<ReadJob(std::size_t)>& job,
                          const std::function<void(std::size_t, const ReadDone&)>& done) = 0;

  // Reads `length` bytes at `offset` from each of the open `files` at once,
  // file k's into `blocks[k]`: whether all of file k's came, element k.
  virtual std::vector<bool> read_blocks(std::span<FileReader* const> files, std::uint64_t offset,
                                        std::size_t length, std::span<std::byte* const> blocks) = 0;

  // Closes whatever the reader has kept open of the files that `read_blocks`
  // was given: called once they are compared, before they are closed, so
  // that no file told apart before its end stays open in the reader, where
  // it would keep a removal of it pending.
  virtual void done_with_blocks() = 0;

  // Whether the reader opens a job's file by its name in its held folder
  // (see ReadJob::name), which is only worth holding folders for if so.
  virtual bool opens_by_name() const = 0;
};

// The census's status calls.
class StatusLookups {
 public:
  virtual ~StatusLookups() = default;

  // The status of each of `names` in `folder`, links followed, several at a
  // time: element i for `names[i]`, empty where none can be taken (the name
  // is gone, a dangling link, or not to be looked at).
  virtual std::vector<std::optional<EntryStatus>> status_in(
      const LookupFolder& folder, std::span<const NativePath* const> names) = 0;

  // What `queue_status_in` hands back: a folder's statuses, as `status_in`
  // gives them.
  using Sized = std::function<void(std::vector<std::optional<EntryStatus>>&&)>;

  // Takes the statuses of `names` in `folder` as `status_in` does, and hands
  // them to `sized`, folder after folder in the order they were queued, in
  // this call or a later one: a walk lists its next folder while the names
  // of those before it are still being looked up. `folder`'s handle must
  // stay open, and `names` valid, until their folder is handed back.
  virtual void queue_status_in(const LookupFolder& folder, std::span<const NativePath* const> names,
                               const Sized& sized) = 0;

  // Waits until every queued folder has been handed back.
  virtual void finish_statuses() = 0;
};

// A pass's reader: its file reads and its status calls, one machinery
// (on Linux, one ring) serving both.
class BatchReader : public FileReads, public StatusLookups {
 public:
  // Set once the reader has stopped for good. Every call after that returns
  // at once, its jobs not done; a pass must then end before anything is
  // removed.
  virtual std::optional<ReaderFault> fault() const = 0;

  // Which reader it is, for tests and benchmarks: "io_uring", "overlapped"
  // or "plain".
  virtual const char* name() const = 0;
};

// The plain system calls, one file after another.
std::unique_ptr<BatchReader> plain_batch_reader();

// The status of `name` in `folder`, its link followed, as one plain call:
// what the plain reader does for each name.
std::optional<EntryStatus> plain_status_in(const LookupFolder& folder, const NativePath& name);

// The fewest descriptors a pass needs free to search a tree in full: the
// walk holds the root, the folder it lists and that folder's listing at once,
// and the check that the root lies in no trash holds a folder above it and
// that folder's listing beside the root. With fewer, folders would be left
// out unsaid.
constexpr std::size_t kLeastDescriptors = 4;

// The platform's fastest reader that can be set up here. A ring takes a
// descriptor of its own: it is set up only where that leaves a pass the
// least it needs (kLeastDescriptors), else the plain reader serves. On
// Windows the overlapped reader serves where its port can be made.
std::unique_ptr<BatchReader> make_batch_reader();

}  // namespace brelvanto
