// Reading many files at once on Windows, from one thread, through one I/O
// completion port. The opens stay plain calls, one after another (Windows
// has no asynchronous open), and so do the status calls of the census, each
// an open of its own; the reads are overlapped. Up to 64 files are open at
// once for the samples, each in a slot of its own: the slot opens its file,
// checks it as a single read does, and starts its read; while the system
// reads it, the next slots open theirs. The blocks of files read side by
// side are all asked for at once. One function takes the completions, many
// per call, and a read the system finished at once (its bytes in the cache)
// is taken there, with no trip through the port.
//
// The guards are those of FileReader::open: the same open with the same
// sharing and the access time left alone, then a file on a disk, no folder,
// a creation time known, and the counted size, all from the open handle,
// before a byte counts. Whole files are opened for sequential reading, a
// piece of one for random access, so that the cache reads ahead only where
// more will be read.
//
// The files read side by side come already open, for plain reads. Each is
// opened again from its own handle (ReOpenFile: the same file, no second
// lookup by path) for overlapped reads, and that handle is kept while the
// file goes on being compared: until a call no longer names it, once all
// of the file has been read through it, once the pass is done with the
// files (done_with_blocks, before their own handles are closed), or when
// any other call comes. None outlives the comparison: a handle kept would
// hold the file open after the pass, leave a removal of it pending and its
// folder not removable.
#include "search/reading_overlapped_win32.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/files_win32.h"
#include "search/overlapped_read_win32.h"

namespace brelvanto {
namespace {

// Files in flight at once, as on Linux.
constexpr unsigned kSlots = 64;

// A job in flight.
struct Slot {
  std::size_t job_index = 0;
  NativeHandle file;
  OverlappedRead read;
  ReadDone done;
};

// A file read side by side, opened again for overlapped reads.
struct BlockFile {
  HANDLE original = INVALID_HANDLE_VALUE;  // the handle of the FileReader it was opened from
  FileStamp stamp;                         // and that reader's stamp
  NativeHandle file;
  std::uint64_t read_through = 0;  // bytes read through it so far
  std::size_t index = 0;           // in the call at hand
  bool named = false;              // whether the call at hand names it
  OverlappedRead read;
};

// What a broken port may still write into, kept to the end of the process.
struct Abandoned {
  std::unique_ptr<std::byte[]> own;
  std::vector<Slot> slots;
  std::unordered_map<ULONG_PTR, BlockFile> blocks;
};

void abandon(Abandoned what) {
  static std::vector<Abandoned>& kept = *std::make_unique<std::vector<Abandoned>>().release();
  kept.push_back(std::move(what));
}

class OverlappedReader : public BatchReader {
 public:
  OverlappedReader(NativeHandle port, PortWait wait, SyncCompletions sync)
      : port_(std::move(port)),
        wait_(wait),
        skip_port_(sync == SyncCompletions::taken_at_once),
        own_(std::make_unique_for_overwrite<std::byte[]>(kSlots * kMaxOwnBuffer)),
        slots_(kSlots) {}
  OverlappedReader(const OverlappedReader&) = delete;
  OverlappedReader& operator=(const OverlappedReader&) = delete;
  ~OverlappedReader() override {
    // Reads still pending when the port broke may write into these yet.
    if (fault_) abandon({std::move(own_), std::move(slots_), std::move(blocks_)});
  }

  const char* name() const override { return "overlapped"; }
  std::optional<ReaderFault> fault() const override { return fault_; }

  void read_files(std::size_t count, const std::function<ReadJob(std::size_t)>& job,
                  const std::function<void(std::size_t, const ReadDone&)>& done) override {
    if (!fault_) blocks_.clear();
    std::vector<unsigned> free_slots;
    for (unsigned s = kSlots; s > 0; --s) free_slots.push_back(s - 1);
    std::size_t next = 0, active = 0;
    auto finished = [&](unsigned s) {
      Slot& slot = slots_[s];
      slot.file.reset();
      slot.done.ok = slot.read.whole();
      slot.done.bytes = std::span<const std::byte>(slot.read.into, slot.read.length);
      done(slot.job_index, slot.done);
    };
    while (!fault_ && (next < count || active > 0)) {
      while (!fault_ && next < count && !free_slots.empty()) {
        std::size_t index = next++;
        ReadJob j = job(index);
        if (j.into == nullptr && j.length > kMaxOwnBuffer) {
          plain_->read_files(
              1, [&](std::size_t) { return j; },
              [&](std::size_t, const ReadDone& r) { done(index, r); });
          continue;
        }
        unsigned s = free_slots.back();
        if (start(s, index, j)) {
          free_slots.pop_back();
          ++active;
        } else {
          finished(s);
        }
      }
      if (active == 0) continue;
      take_completions([&](ULONG_PTR key) {
        auto s = static_cast<unsigned>(key);
        if (resume_read(slots_[s].read)) return;
        finished(s);
        free_slots.push_back(s);
        --active;
      });
    }
  }

  std::vector<bool> read_blocks(std::span<FileReader* const> files, std::uint64_t offset,
                                std::size_t length, std::span<std::byte* const> blocks) override {
    std::vector<bool> ok(files.size(), false);
    if (fault_) return ok;
    if (files.size() < 2) return plain_->read_blocks(files, offset, length, blocks);
    std::vector<ULONG_PTR> keys = block_files_for(files);
    std::size_t pending = 0;
    for (std::size_t k = 0; k < files.size(); ++k) {
      if (keys[k] == 0) {  // not opened again: read as the plain reader does
        ok[k] = read_full_at(*files[k], std::span(blocks[k], length), offset) == length;
        continue;
      }
      BlockFile& file = blocks_.at(keys[k]);
      file.read.into = blocks[k];
      file.read.length = length;
      file.read.offset = offset;
      file.read.filled = 0;
      file.read.failed = false;
      if (keep_reading(file.read)) {
        ++pending;
      } else {
        ok[k] = file.read.whole();
      }
    }
    while (!fault_ && pending > 0) {
      take_completions([&](ULONG_PTR key) {
        BlockFile& file = blocks_.at(key);
        if (resume_read(file.read)) return;
        ok[file.index] = file.read.whole();
        --pending;
      });
    }
    if (!fault_) let_go_of_read_files(length);
    return ok;
  }

  void done_with_blocks() override {
    if (!fault_) blocks_.clear();
  }

  std::vector<std::optional<EntryStatus>> status_in(
      const LookupFolder& folder, std::span<const NativePath* const> names) override {
    if (!fault_) blocks_.clear();
    return plain_->status_in(folder, names);
  }

  // Each status call is an open of its own, one after another: taken at
  // once, nothing is left queued.
  void queue_status_in(const LookupFolder& folder, std::span<const NativePath* const> names,
                       const Sized& sized) override {
    sized(status_in(folder, names));
  }
  void finish_statuses() override {}

  // Windows opens by path; no folder is held for it.
  bool opens_by_name() const override { return false; }

 private:
  // Opens slot `s`'s job and starts its read: true while the read is
  // pending, false once the job is over (its result in the slot).
  bool start(unsigned s, std::size_t index, const ReadJob& job) {
    Slot& slot = slots_[s];
    slot.job_index = index;
    slot.done = ReadDone{};
    slot.read = OverlappedRead{};
    slot.read.into = job.into != nullptr ? job.into : own_.get() + s * kMaxOwnBuffer;
    slot.read.length = job.length;
    slot.read.offset = job.offset;
    slot.file = open_overlapped(long_form(*job.path), job.read_ahead());
    if (!slot.file) {
      slot.done.open_error = error_from_windows(::GetLastError());
      slot.read.failed = true;
      return false;
    }
    FileResult<HandleFacts> facts = readable_facts(slot.file.get());
    if (!facts) {
      slot.done.open_error = facts.error();
      slot.read.failed = true;
      return false;
    }
    slot.done.stamp = facts->stamp;
    slot.done.created_ns = facts->stamp.btime_ns;
    if (facts->stamp.size != job.size) {
      slot.read.failed = true;
      return false;
    }
    std::optional<bool> skips = attach(slot.file.get(), s);
    if (!skips) return read_plainly(slot, job);
    slot.read.file = slot.file.get();
    slot.read.skips_port = *skips;
    return keep_reading(slot.read);
  }

  // Ties `handle` to the port under `key`: whether a read done at once then
  // skips the port, or nothing where the handle cannot be tied.
  std::optional<bool> attach(HANDLE handle, ULONG_PTR key) {
    if (::CreateIoCompletionPort(handle, port_.get(), key, 0) != port_.get()) return std::nullopt;
    return skip_port_ &&
           ::SetFileCompletionNotificationModes(handle, FILE_SKIP_COMPLETION_PORT_ON_SUCCESS |
                                                            FILE_SKIP_SET_EVENT_ON_HANDLE) != FALSE;
  }

  // The job of `slot` as the plain reader does it, its bytes where the
  // slot's would be: false, the job over.
  bool read_plainly(Slot& slot, const ReadJob& job) {
    slot.file.reset();
    plain_->read_files(
        1, [&](std::size_t) { return job; },
        [&](std::size_t, const ReadDone& result) {
          slot.done = result;
          slot.read.failed = !result.ok;
          slot.read.filled = result.ok ? job.length : 0;
          if (result.ok && result.bytes.data() != slot.read.into) {
            std::copy(result.bytes.begin(), result.bytes.end(), slot.read.into);
          }
        });
    return false;
  }

  // The keys of the overlapped handles of `files`, each opened again from
  // its reader's handle unless one is kept for it; 0 where none can be had.
  // The handles kept for files not named here are closed.
  std::vector<ULONG_PTR> block_files_for(std::span<FileReader* const> files) {
    std::unordered_map<HANDLE, ULONG_PTR> kept;
    for (auto& [key, file] : blocks_) {
      file.named = false;
      kept.emplace(file.original, key);
    }
    std::vector<ULONG_PTR> keys(files.size(), 0);
    for (std::size_t k = 0; k < files.size(); ++k) {
      const FileReader& reader = *files[k];
      auto it = kept.find(reader.native_handle());
      if (it != kept.end() && blocks_.at(it->second).stamp == reader.stamp()) {
        keys[k] = it->second;
      } else {
        keys[k] = open_again(reader);
      }
      if (keys[k] == 0) continue;
      blocks_.at(keys[k]).named = true;
      blocks_.at(keys[k]).index = k;
    }
    std::erase_if(blocks_, [](const auto& entry) { return !entry.second.named; });
    return keys;
  }

  // Opens the file of `reader` again for overlapped reads, sequential ones:
  // its key, or 0.
  ULONG_PTR open_again(const FileReader& reader) {
    DWORD flags = FILE_FLAG_OVERLAPPED | FILE_FLAG_SEQUENTIAL_SCAN;
    HANDLE original = reader.native_handle();
    NativeHandle handle(
        ::ReOpenFile(original, GENERIC_READ | FILE_WRITE_ATTRIBUTES, kShareAll, flags));
    if (handle) {
      keep_times(handle.get());
    } else {
      handle = NativeHandle(::ReOpenFile(original, GENERIC_READ, kShareAll, flags));
    }
    if (!handle) return 0;
    ULONG_PTR key = next_block_key_++;
    std::optional<bool> skips = attach(handle.get(), key);
    if (!skips) return 0;
    BlockFile& file = blocks_[key];
    file.original = original;
    file.stamp = reader.stamp();
    file.file = std::move(handle);
    file.read.file = file.file.get();
    file.read.skips_port = *skips;
    return key;
  }

  // Counts `length` bytes more read through each file of the call just
  // made, and closes those read through to their end: no later block of
  // them is asked for.
  void let_go_of_read_files(std::size_t length) {
    for (auto it = blocks_.begin(); it != blocks_.end();) {
      it->second.read_through += length;
      it = it->second.read_through >= it->second.stamp.size ? blocks_.erase(it) : std::next(it);
    }
  }

  // Waits for one completion at least and hands each that has come, by its
  // key, to `completed`. Once the wait fails, the reader stops for good.
  template <typename Completed>
  void take_completions(Completed completed) {
    std::array<OVERLAPPED_ENTRY, kSlots> entries{};
    ULONG removed = 0;
    if (!wait_(port_.get(), entries.data(), kSlots, &removed, INFINITE, FALSE)) {
      fault_ = ReaderFault{static_cast<int>(::GetLastError())};
      return;
    }
    for (ULONG e = 0; e < removed; ++e) completed(entries[e].lpCompletionKey);
  }

  NativeHandle port_;
  PortWait wait_;
  bool skip_port_;
  std::optional<ReaderFault> fault_;
  std::unique_ptr<std::byte[]> own_;  // kMaxOwnBuffer for each slot
  std::vector<Slot> slots_;
  // The files read side by side, by their keys, which follow the slots'.
  std::unordered_map<ULONG_PTR, BlockFile> blocks_;
  ULONG_PTR next_block_key_ = kSlots;
  std::unique_ptr<BatchReader> plain_ = plain_batch_reader();
};

}  // namespace

std::unique_ptr<BatchReader> make_batch_reader(PortMaker make, PortWait wait,
                                               SyncCompletions sync) {
  // One thread takes the completions: the port lets no more than one run.
  HANDLE port = make(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (port == nullptr) return plain_batch_reader();
  return std::make_unique<OverlappedReader>(NativeHandle(port), wait, sync);
}

}  // namespace brelvanto
