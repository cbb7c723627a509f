// Step 2 of the grouping: the files of a partition read side by side in
// blocks, each dropped as soon as it differs from all the others; past the
// files that may be open at once, fingerprints first.
#include "search/classifying.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/native_file.h"
#include "search/md5.h"
#include "search/same_content.h"

namespace brelvanto::funnel {
namespace {

constexpr std::size_t kLockstepBytes = std::size_t{32} << 20;
constexpr std::size_t kMinBlock = std::size_t{64} << 10;
// Blocks small enough that the blocks of a few files stay in the processor's
// cache between the copy out of the page cache and the comparison.
constexpr std::size_t kMaxBlock = std::size_t{128} << 10;

// A file's place among the files of a partition opened side by side.
using OpenedIndex = std::size_t;

// The files of a partition opened side by side, each still the file that was
// sampled and of the counted size; the others drop out.
struct OpenedFiles {
  std::vector<FileReader> readers;  // by slot
  FileSet file_of;                  // the file in each slot
};

// Adds `reader` to `opened` when it is still file `i` as sampled, of the
// counted size.
void take_opened(std::vector<Candidate>& files, FileIndex i, FileResult<FileReader> reader,
                 std::uint64_t size, OpenedFiles& opened) {
  if (!reader || reader->stamp().size != size) return;
  if (files[i].stamp && *files[i].stamp != reader->stamp()) return;
  files[i].stamp = reader->stamp();
  files[i].created_ns = reader->created_ns();
  opened.readers.push_back(std::move(*reader));
  opened.file_of.push_back(i);
}

// Whether an open failed for want of descriptors, or for a reason the
// platform does not name, which may hide one.
bool might_be_short_of_descriptors(const FileError& error) {
  return short_of_descriptors(error) || error.kind == FileFailure::other;
}

// Opens the files of `partition` side by side; nothing, with `budget` lowered
// to the number that could be open at once, when the descriptors ran out
// first. An open that fails for want of descriptors, or for no reason the
// platform names, while other files are held is tried again with them closed
// one by one, the last opened first: if it then succeeds, the descriptors ran
// out; if it never does, the file cannot be opened, and the others are opened
// again.
std::optional<OpenedFiles> open_side_by_side(std::vector<Candidate>& files,
                                             const FileSet& partition, std::uint64_t size,
                                             std::size_t& budget) {
  OpenedFiles opened;
  for (FileIndex i : partition) {
    FileResult<FileReader> reader = FileReader::open(*files[i].path);
    FileSet closed;
    while (!reader && might_be_short_of_descriptors(reader.error()) && !opened.readers.empty()) {
      closed.push_back(opened.file_of.back());
      opened.readers.pop_back();
      opened.file_of.pop_back();
      reader = FileReader::open(*files[i].path);
    }
    if (reader && !closed.empty()) {
      budget = opened.readers.size() + 1;
      return std::nullopt;
    }
    for (auto again = closed.rbegin(); again != closed.rend(); ++again) {
      take_opened(files, *again, FileReader::open(*files[*again].path), size, opened);
    }
    take_opened(files, i, std::move(reader), size, opened);
  }
  return opened;
}

// The order in which a file of `size` bytes is compared, in blocks of
// `block` bytes (at most `size`): its last block first, then the bytes before
// it, block by block. Files that differ only near their end (media whose tags
// at the end were rewritten, a copy cut short and padded to its size) part
// before the rest is read; for files that turn out equal it is the same
// bytes, read in another order.
struct BlockOrder {
  std::uint64_t size;
  std::size_t block;

  // Where the last block starts; the bytes before it are read in order.
  std::uint64_t tail() const { return size - block; }
  std::uint64_t steps() const { return size == 0 ? 0 : 1 + (tail() + block - 1) / block; }
  std::uint64_t offset(std::uint64_t step) const { return step == 0 ? tail() : (step - 1) * block; }
  std::size_t length(std::uint64_t step) const {
    if (step == 0) return block;
    return static_cast<std::size_t>(std::min<std::uint64_t>(block, tail() - offset(step)));
  }
};

// The classes of files still being read, `reading`, split by the blocks just
// read into them: a file whose block did not come (`came`, in the order of
// `reading`) drops out, a file alone in its class goes to `done`, and the
// classes left are returned, to be read on.
template <typename Buffer>
std::vector<std::vector<OpenedIndex>> split_by_block(
    const std::vector<std::vector<OpenedIndex>>& reading, const std::vector<bool>& came,
    Buffer buffer, std::size_t length, std::vector<std::vector<OpenedIndex>>* done) {
  std::vector<std::vector<OpenedIndex>> next;
  std::size_t at = 0;
  for (const std::vector<OpenedIndex>& alike : reading) {
    std::vector<OpenedIndex> read_ok;
    for (OpenedIndex k : alike) {
      if (came[at++]) read_ok.push_back(k);
    }
    std::function<bool(OpenedIndex, OpenedIndex)> equal = [&](OpenedIndex a, OpenedIndex b) {
      return std::memcmp(buffer(a), buffer(b), length) == 0;
    };
    for (std::vector<OpenedIndex>& part : split_equal(read_ok, equal)) {
      (part.size() == 1 ? *done : next).push_back(std::move(part));
    }
  }
  return next;
}

// Reads the opened files block by block, in a BlockOrder, and splits them
// into classes of equal content, by slot. A file that cannot be read in full
// drops out; one that differs from all the others is read no further.
std::vector<std::vector<OpenedIndex>> compare_in_blocks(std::vector<FileReader>& readers,
                                                        std::uint64_t size, BatchReader& reader,
                                                        Headway& headway) {
  // One arena for every file's block, sized to the file: a block larger than
  // the file would only cost page faults.
  std::size_t count = readers.size();
  std::size_t block =
      std::clamp(kLockstepBytes / std::max<std::size_t>(count, 1), kMinBlock, kMaxBlock);
  block = static_cast<std::size_t>(std::min<std::uint64_t>(block, size));
  std::unique_ptr<std::byte[]> arena(new std::byte[block * count]);
  auto buffer = [&](OpenedIndex k) { return arena.get() + k * block; };
  BlockOrder order{size, block};

  std::vector<OpenedIndex> everyone(count);
  for (OpenedIndex k = 0; k < count; ++k) everyone[k] = k;
  std::vector<std::vector<OpenedIndex>> reading{everyone}, done;
  for (std::uint64_t step = 0; step < order.steps() && !reading.empty(); ++step) {
    std::uint64_t offset = order.offset(step);
    std::size_t length = order.length(step);
    // This block of every file still being read, all at once.
    std::vector<FileReader*> files;
    std::vector<std::byte*> blocks;
    for (const std::vector<OpenedIndex>& alike : reading) {
      for (OpenedIndex k : alike) {
        files.push_back(&readers[k]);
        blocks.push_back(buffer(k));
      }
    }
    std::vector<bool> came = reader.read_blocks(files, offset, length, blocks);
    headway.read(length * files.size());
    reading = split_by_block(reading, came, buffer, length, &done);
  }
  reader.done_with_blocks();
  for (std::vector<OpenedIndex>& alike : reading) done.push_back(std::move(alike));
  return done;
}

// Adds the classes of `partition`, read side by side; false, with nothing
// added, when the system would not give a descriptor for each of its files
// at once.
bool classify_side_by_side(std::vector<Candidate>& files, const FileSet& partition,
                           std::uint64_t size, Comparing& with, std::vector<FileSet>& classes) {
  std::optional<OpenedFiles> opened = open_side_by_side(files, partition, size, with.open_budget);
  if (!opened) return false;
  for (const std::vector<OpenedIndex>& slots :
       compare_in_blocks(opened->readers, size, with.reader, with.headway)) {
    FileSet members;
    for (OpenedIndex k : slots) members.push_back(opened->file_of[k]);
    classes.push_back(std::move(members));
  }
  return true;
}

// Files small enough to have been kept whole are compared in memory.
void classify_in_memory(const std::vector<Candidate>& files, const FileSet& partition,
                        std::uint64_t size, std::vector<FileSet>& classes) {
  std::function<bool(FileIndex, FileIndex)> equal = [&](FileIndex a, FileIndex b) {
    return std::memcmp(files[a].content.get(), files[b].content.get(), size) == 0;
  };
  for (FileSet& c : split_equal(partition, equal)) classes.push_back(std::move(c));
}

// Too many files to read side by side: fingerprint each, and compare within a
// fingerprint only; where even one fingerprint is shared by more files than
// may be open at once, pair by pair with the class leaders.
void classify_by_fingerprint(std::vector<Candidate>& files, const FileSet& partition,
                             std::uint64_t size, Comparing& with, std::vector<FileSet>& classes) {
  std::vector<FileSet> same_digest;
  std::unordered_map<std::string, std::size_t> index_of_digest;
  for (FileIndex i : partition) {
    FileResult<std::string> digest = md5(*files[i].path, kDigestChunk);
    with.headway.read(size);
    if (!digest) continue;
    auto [it, is_new] = index_of_digest.try_emplace(std::move(*digest), same_digest.size());
    if (is_new) same_digest.emplace_back();
    same_digest[it->second].push_back(i);
  }
  for (const FileSet& members : same_digest) {
    if (members.size() <= with.open_budget &&
        classify_side_by_side(files, members, size, with, classes)) {
      continue;
    }
    std::function<bool(FileIndex, FileIndex)> equal = [&](FileIndex leader, FileIndex other) {
      FileResult<std::optional<ComparedStamps>> same =
          same_content(*files[leader].path, *files[other].path);
      if (!same || !*same) return false;
      files[leader].stamp = (*same)->a;
      files[other].stamp = (*same)->b;
      return true;
    };
    for (FileSet& c : split_equal(members, equal)) classes.push_back(std::move(c));
  }
}

}  // namespace

std::vector<FileSet> classify(std::vector<Candidate>& files, const std::vector<FileSet>& partitions,
                              std::uint64_t size, Comparing& with) {
  std::vector<FileSet> classes;
  for (const FileSet& partition : partitions) {
    if (files[partition.front()].content) {
      classify_in_memory(files, partition, size, classes);
    } else if (partition.size() > with.open_budget ||
               !classify_side_by_side(files, partition, size, with, classes)) {
      classify_by_fingerprint(files, partition, size, with, classes);
    }
  }
  for (std::size_t c = 0; c < classes.size(); ++c) {
    std::sort(classes[c].begin(), classes[c].end());
    for (FileIndex i : classes[c]) files[i].content_class = static_cast<int>(c);
  }
  return classes;
}

}  // namespace brelvanto::funnel
