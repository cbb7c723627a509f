// The grouping stage. What it must produce is fixed: files of one size that
// share an MD5 fingerprint form an entry, entries come in the order their
// fingerprint was first met, each entry is sorted by creation time (oldest
// first, ties in walk order) and split into groups by a byte-for-byte
// comparison with its oldest remaining file. How it gets there is built to
// read as little as possible, each byte at most once, bucket by bucket:
//
// 1. Sample: the whole file up to 16 KiB, else its first 4 KiB and, only
//    where another file shares those, its last 4 KiB. Files that share a
//    sample form a partition. A file whose sample no other file of its size
//    shares can have no copy and is set aside unread. (Its fingerprint could
//    matter only if it collided with another content's MD5, and then only for
//    the order of two groups of one size.) A bucket of two files is one
//    partition without a read.
// 2. Classify: the files of a partition are read side by side in blocks and
//    split into classes of equal content; a file stops being read as soon as
//    it differs from all the others. Small files are compared from their
//    samples. Past a fixed number of open files, or of the descriptors the
//    system gives, a partition is fingerprinted first, and compared within a
//    fingerprint only.
// 3. Entries: fingerprints are taken only where they can change the result,
//    when two or more classes of one size have copies, since only then can a
//    collision merge two entries; then one MD5 per class, not per file.
//    Otherwise each class is an entry of its own.
// 4. Split: each entry is sorted and split exactly as described above, with
//    the classes standing for the byte comparison.
#include "search/grouping.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <xxhash.h>

#include "platform/native_file.h"
#include "search/same_content.h"
#include "search/md5.h"

namespace brelvanto {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kWholeSampleBytes = 16 * kKiB;
constexpr std::size_t kEdgeBytes = 4 * kKiB;
constexpr std::uint64_t kCachedBucketBytes = 64 * kMiB;
constexpr std::size_t kMaxOpenFiles = 256;
constexpr std::size_t kLockstepBytes = 32 * kMiB;
constexpr std::size_t kMinBlock = 64 * kKiB;
// Blocks small enough that the blocks of a few files stay in the processor's
// cache between the copy out of the page cache and the comparison.
constexpr std::size_t kMaxBlock = 128 * kKiB;
constexpr std::size_t kDigestChunk = 256 * kKiB;

// A file's place in its bucket, which is walk order. Every set of files below
// holds these, in walk order: a partition (files that share a sample), a
// class (files equal byte for byte), an entry (files of one fingerprint).
using FileIndex = std::size_t;
using FileSet = std::vector<FileIndex>;

// One file of the bucket, and what each step learns of it.
struct Candidate {
  const RootedPath* path = nullptr;
  // Sample, or the first open in classify: the file's stamp when it was first
  // opened, and its creation time from the same moment.
  std::optional<FileStamp> stamp;
  std::int64_t created_ns = 0;
  // Sample: the whole file, when it is small enough to keep; freed when no
  // other file shares its sample.
  std::unique_ptr<std::byte[]> content;
  // Classify: the file's class; -1 while it has none (set aside, unreadable,
  // changed). Entries sets it back to -1 for a file whose fingerprint cannot
  // be taken.
  int content_class = -1;
};

// Splits `members` into classes by `equal`, each class led by the first of its
// members; each member is compared with the classes' leaders only.
template <typename Member>
std::vector<std::vector<Member>> split_equal(const std::vector<Member>& members,
                                             const std::function<bool(Member, Member)>& equal) {
  std::vector<std::vector<Member>> classes;
  for (Member member : members) {
    auto match = std::find_if(classes.begin(), classes.end(),
                              [&](const auto& c) { return equal(c.front(), member); });
    if (match == classes.end()) {
      classes.push_back({member});
    } else {
      match->push_back(member);
    }
  }
  return classes;
}

// ---- Step 1: sample -------------------------------------------------------

// Keys only part samples; equal keys are compared in full later, so the
// fastest good hash serves.
std::size_t hash_of(std::span<const std::byte> bytes) {
  return static_cast<std::size_t>(XXH3_64bits(bytes.data(), bytes.size()));
}

// The key of a sample: of a whole small file its edges, which part files well
// enough (equal keys are compared in full later); of a head or tail all of it.
std::size_t sample_key(std::span<const std::byte> sample) {
  if (sample.size() > 2 * kEdgeBytes) {
    return hash_of(sample.first(kEdgeBytes)) * 31 + hash_of(sample.last(kEdgeBytes));
  }
  return hash_of(sample);
}

using SampleKeys = std::vector<std::optional<std::size_t>>;  // by file; empty: unread

// How far the grouping has come, told to the observer as it goes: the buckets
// done, and the bytes read so far of the bucket at hand, never more than it
// holds (a file may be read twice: fingerprinted, then compared).
class Headway {
 public:
  // Tells at once that the grouping has begun.
  Headway(PassObserver& observer, const SizeTable& sizes) : observer_(observer) {
    for (const SizeBucket& bucket : sizes.buckets)
      candidates_.add(bucket.files.size(), bucket.size);
    tell();
  }

  void bucket_begins(const SizeBucket& bucket) {
    reading_ = 0;
    bucket_bytes_ = bucket.files.size() * bucket.size;
  }

  void bucket_done(const SizeBucket& bucket) {
    done_.add(bucket.files.size(), bucket.size);
    reading_ = 0;
    tell();
  }

  void read(std::uint64_t bytes) {
    reading_ = std::min(reading_ + bytes, bucket_bytes_);
    tell();
  }

 private:
  void tell() {
    Tally now = done_;
    now.bytes += reading_;
    observer_.compared(now, candidates_);
  }

  PassObserver& observer_;
  Tally candidates_;
  Tally done_;
  std::uint64_t reading_ = 0;
  std::uint64_t bucket_bytes_ = 0;
};

// One bucket on its way through the funnel: its files' whole paths (the
// census keeps them in parts) and what each step learns of them.
struct BucketWork {
  SizeBucket* bucket = nullptr;
  std::vector<RootedPath> paths;
  std::vector<Candidate> files;  // each pointing into `paths`
  SampleKeys heads;              // step 1's head keys, by file; empty when not sampled
};

// Whether a bucket's files are sampled at all. Two files are compared
// directly, which reads no more than sampling would, unless they are small
// enough to be read whole by the sampling: then they are compared in memory.
bool sampled(const SizeBucket& bucket) {
  return bucket.files.size() > 2 || bucket.size <= kWholeSampleBytes;
}

// Whether the small files of a bucket are kept whole once read.
bool keeps_whole(const SizeBucket& bucket) {
  return bucket.size <= kWholeSampleBytes &&
         bucket.size * bucket.files.size() <= kCachedBucketBytes;
}

// Reads, in one batch, the heads of every sampled file of `work` (each small
// file whole, into a buffer of its own if it is to be kept): their stamps,
// creation times and keys. A file that cannot be read, or is no longer the
// size it was counted with, gets no key.
void read_heads(std::vector<BucketWork>& work, BatchReader& reader) {
  std::vector<std::pair<std::size_t, FileIndex>> jobs;  // (bucket in `work`, file)
  for (std::size_t b = 0; b < work.size(); ++b) {
    if (!sampled(*work[b].bucket)) continue;
    work[b].heads.assign(work[b].files.size(), std::nullopt);
    for (FileIndex i = 0; i < work[b].files.size(); ++i) jobs.emplace_back(b, i);
  }
  reader.read_files(
      jobs.size(),
      [&](std::size_t j) {
        auto [b, i] = jobs[j];
        std::uint64_t size = work[b].bucket->size;
        std::size_t length =
            size <= kWholeSampleBytes ? static_cast<std::size_t>(size) : kEdgeBytes;
        Candidate& file = work[b].files[i];
        if (keeps_whole(*work[b].bucket)) {
          file.content = std::make_unique_for_overwrite<std::byte[]>(size);
        }
        return ReadJob{file.path, size, nullptr, 0, length, file.content.get()};
      },
      [&](std::size_t j, const ReadDone& done) {
        auto [b, i] = jobs[j];
        Candidate& file = work[b].files[i];
        if (!done.ok) {
          file.content.reset();
          return;
        }
        file.stamp = done.stamp;
        file.created_ns = done.created_ns;
        work[b].heads[i] = sample_key(done.bytes);
      });
}

// Reads the last 4 KiB of each of `members`, whose heads another file shares,
// while each is still the file whose head was read.
SampleKeys read_tails(std::vector<Candidate>& files, const FileSet& members, std::uint64_t size,
                      BatchReader& reader) {
  SampleKeys keys(files.size());
  reader.read_files(
      members.size(),
      [&](std::size_t m) {
        const Candidate& file = files[members[m]];
        return ReadJob{file.path, size, &*file.stamp, size - kEdgeBytes, kEdgeBytes, nullptr};
      },
      [&](std::size_t m, const ReadDone& done) {
        if (done.ok) keys[members[m]] = hash_of(done.bytes);
      });
  return keys;
}

// Splits `members` by their keys; a file whose key no other member shares,
// or that has none, is left out. Most keys are met only once, so a set is
// made only when its second file turns up.
std::vector<FileSet> share_key(const FileSet& members, const SampleKeys& keys) {
  struct Seen {
    FileIndex first;  // the first file with the key
    std::size_t set;  // its set, once a second file turned up
  };
  constexpr std::size_t kAlone = static_cast<std::size_t>(-1);
  std::vector<FileSet> sets;
  std::unordered_map<std::size_t, Seen> seen;
  seen.reserve(members.size());
  for (FileIndex i : members) {
    if (!keys[i]) continue;
    auto [it, is_new] = seen.try_emplace(*keys[i], Seen{i, kAlone});
    if (is_new) continue;
    if (it->second.set == kAlone) {
      it->second.set = sets.size();
      sets.push_back({it->second.first});
    }
    sets[it->second.set].push_back(i);
  }
  return sets;
}

// Frees the kept content of every file outside the partitions: no other file
// shares its sample, so it is never compared.
void release_unshared(std::vector<Candidate>& files, const std::vector<FileSet>& partitions) {
  std::vector<bool> shared(files.size());
  for (const FileSet& partition : partitions) {
    for (FileIndex i : partition) shared[i] = true;
  }
  for (FileIndex i = 0; i < files.size(); ++i) {
    if (!shared[i]) files[i].content.reset();
  }
}

// The partitions of a bucket: its files grouped by their heads, then, among
// files whose heads match, by their tails. Keys that merely collide put
// different files in one partition, to be parted when their contents are
// compared.
std::vector<FileSet> sample(BucketWork& work, BatchReader& reader) {
  std::vector<Candidate>& files = work.files;
  std::uint64_t size = work.bucket->size;
  if (!sampled(*work.bucket)) return {{0, 1}};
  FileSet everyone(files.size());
  for (FileIndex i = 0; i < files.size(); ++i) everyone[i] = i;
  std::vector<FileSet> partitions = share_key(everyone, work.heads);
  if (size > kWholeSampleBytes) {  // small files were read whole: they have no tail
    std::vector<FileSet> by_tail;
    for (const FileSet& heads : partitions) {
      for (FileSet& tails : share_key(heads, read_tails(files, heads, size, reader))) {
        by_tail.push_back(std::move(tails));
      }
    }
    partitions = std::move(by_tail);
  }
  release_unshared(files, partitions);
  return partitions;
}

// ---- Step 2: classify -----------------------------------------------------

// A file's place among the files of a partition opened side by side.
using Slot = std::size_t;

// What the comparisons of a pass share: the reader, the progress, and how
// many files may be open side by side. That starts at a fixed number and is
// lowered for the rest of the pass where the system gives fewer descriptors.
struct Comparing {
  BatchReader& reader;
  Headway& headway;
  std::size_t open_budget = kMaxOpenFiles;
};

// The files of a partition opened side by side, each still the file that was
// sampled and of the counted size; the others drop out.
struct OpenedFiles {
  std::vector<FileReader> readers;  // by slot
  FileSet file_of;                  // the file in each slot
};

// Adds `reader` to `opened` when it is still file `i` as sampled, of the
// counted size.
void take_opened(std::vector<Candidate>& files, FileIndex i, FileResult<FileReader> reader,
                 std::uint64_t size, OpenedFiles* opened) {
  if (!reader || reader->stamp().size != size) return;
  if (files[i].stamp && *files[i].stamp != reader->stamp()) return;
  files[i].stamp = reader->stamp();
  files[i].created_ns = reader->created_ns();
  opened->readers.push_back(std::move(*reader));
  opened->file_of.push_back(i);
}

// Opens the files of `partition` side by side; nothing, with `*budget` lowered
// to the number that could be open at once, when the descriptors ran out
// first. An open that fails for no reason the platform names (as a want of
// descriptors is) while other files are held is tried again with them closed
// one by one, the last opened first: if it then succeeds, the descriptors ran
// out; if it never does, the file cannot be opened, and the others are opened
// again.
std::optional<OpenedFiles> open_side_by_side(std::vector<Candidate>& files,
                                             const FileSet& partition, std::uint64_t size,
                                             std::size_t* budget) {
  OpenedFiles opened;
  for (FileIndex i : partition) {
    FileResult<FileReader> reader = FileReader::open(*files[i].path);
    FileSet closed;
    while (!reader && reader.error().kind == FileFailure::other && !opened.readers.empty()) {
      closed.push_back(opened.file_of.back());
      opened.readers.pop_back();
      opened.file_of.pop_back();
      reader = FileReader::open(*files[i].path);
    }
    if (reader && !closed.empty()) {
      *budget = opened.readers.size() + 1;
      return std::nullopt;
    }
    for (auto again = closed.rbegin(); again != closed.rend(); ++again) {
      take_opened(files, *again, FileReader::open(*files[*again].path), size, &opened);
    }
    take_opened(files, i, std::move(reader), size, &opened);
  }
  return opened;
}

// Reads the opened files block by block and splits them into classes of
// equal content, by slot. A file that cannot be read in full drops out; one
// that differs from all the others is read no further.
std::vector<std::vector<Slot>> compare_in_blocks(std::vector<FileReader>& readers,
                                                 std::uint64_t size, BatchReader& reader,
                                                 Headway& headway) {
  // One arena for every file's block, sized to the file: a block larger than
  // the file would only cost page faults.
  std::size_t count = readers.size();
  std::size_t block =
      std::clamp(kLockstepBytes / std::max<std::size_t>(count, 1), kMinBlock, kMaxBlock);
  block = static_cast<std::size_t>(std::min<std::uint64_t>(block, size));
  std::unique_ptr<std::byte[]> arena(new std::byte[block * count]);
  auto buffer = [&](Slot k) { return arena.get() + k * block; };

  std::vector<Slot> everyone(count);
  for (Slot k = 0; k < count; ++k) everyone[k] = k;
  std::vector<std::vector<Slot>> reading{everyone}, done;
  for (std::uint64_t offset = 0; offset < size && !reading.empty(); offset += block) {
    std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block, size - offset));
    // This block of every file still being read, all at once.
    std::vector<FileReader*> files;
    std::vector<std::byte*> blocks;
    for (const std::vector<Slot>& alike : reading) {
      for (Slot k : alike) {
        files.push_back(&readers[k]);
        blocks.push_back(buffer(k));
      }
    }
    std::vector<bool> came;
    reader.read_blocks(files, offset, wanted, blocks, &came);
    headway.read(wanted * files.size());
    std::vector<std::vector<Slot>> next;
    std::size_t at = 0;
    for (const std::vector<Slot>& alike : reading) {
      std::vector<Slot> read_ok;
      for (Slot k : alike) {
        if (came[at++]) read_ok.push_back(k);
      }
      std::function<bool(Slot, Slot)> equal = [&](Slot a, Slot b) {
        return std::memcmp(buffer(a), buffer(b), wanted) == 0;
      };
      for (std::vector<Slot>& part : split_equal(read_ok, equal)) {
        (part.size() == 1 ? done : next).push_back(std::move(part));
      }
    }
    reading = std::move(next);
  }
  for (std::vector<Slot>& alike : reading) done.push_back(std::move(alike));
  return done;
}

// Adds the classes of `partition`, read side by side; false, with nothing
// added, when the system would not give a descriptor for each of its files
// at once.
bool classify_side_by_side(std::vector<Candidate>& files, const FileSet& partition,
                           std::uint64_t size, Comparing& with, std::vector<FileSet>* classes) {
  std::optional<OpenedFiles> opened = open_side_by_side(files, partition, size, &with.open_budget);
  if (!opened) return false;
  for (const std::vector<Slot>& slots :
       compare_in_blocks(opened->readers, size, with.reader, with.headway)) {
    FileSet members;
    for (Slot k : slots) members.push_back(opened->file_of[k]);
    classes->push_back(std::move(members));
  }
  return true;
}

// Files small enough to have been kept whole are compared in memory.
void classify_in_memory(const std::vector<Candidate>& files, const FileSet& partition,
                        std::uint64_t size, std::vector<FileSet>* classes) {
  std::function<bool(FileIndex, FileIndex)> equal = [&](FileIndex a, FileIndex b) {
    return std::memcmp(files[a].content.get(), files[b].content.get(), size) == 0;
  };
  for (FileSet& c : split_equal(partition, equal)) classes->push_back(std::move(c));
}

// Too many files to read side by side: fingerprint each, and compare within a
// fingerprint only; where even one fingerprint is shared by more files than
// may be open at once, pair by pair with the class leaders.
void classify_by_fingerprint(std::vector<Candidate>& files, const FileSet& partition,
                             std::uint64_t size, Comparing& with, std::vector<FileSet>* classes) {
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
      FileStamp stamp_leader, stamp_other;
      if (!same_content(*files[leader].path, *files[other].path, &stamp_leader, &stamp_other)) {
        return false;
      }
      files[leader].stamp = stamp_leader;
      files[other].stamp = stamp_other;
      return true;
    };
    for (FileSet& c : split_equal(members, equal)) classes->push_back(std::move(c));
  }
}

// The classes of equal content within each partition, each in walk order and
// numbered in `content_class`.
std::vector<FileSet> classify(std::vector<Candidate>& files, const std::vector<FileSet>& partitions,
                              std::uint64_t size, Comparing& with) {
  std::vector<FileSet> classes;
  for (const FileSet& partition : partitions) {
    if (files[partition.front()].content) {
      classify_in_memory(files, partition, size, &classes);
    } else if (partition.size() > with.open_budget ||
               !classify_side_by_side(files, partition, size, with, &classes)) {
      classify_by_fingerprint(files, partition, size, with, &classes);
    }
  }
  for (std::size_t c = 0; c < classes.size(); ++c) {
    std::sort(classes[c].begin(), classes[c].end());
    for (FileIndex i : classes[c]) files[i].content_class = static_cast<int>(c);
  }
  return classes;
}

// ---- Step 3: entries ------------------------------------------------------

// The fingerprint of a class: of its first member that can still be read;
// members that cannot be read leave the class.
std::optional<std::string> class_fingerprint(std::vector<Candidate>& files, const FileSet& members,
                                             std::uint64_t size) {
  for (FileIndex i : members) {
    if (files[i].content) {
      Md5 digest;
      digest.update(std::span(files[i].content.get(), size));
      if (std::optional<std::string> hex = digest.hex_digest()) return hex;
    } else if (FileResult<std::string> digest = md5(*files[i].path, kDigestChunk)) {
      return *digest;
    }
    files[i].content_class = -1;
  }
  return std::nullopt;
}

// The entries of one bucket, in the order of their first files: one per
// fingerprint when two or more classes have copies (a collision could then
// merge two of them), else one per class.
std::vector<FileSet> entries_of(std::vector<Candidate>& files, const std::vector<FileSet>& classes,
                                std::uint64_t size) {
  std::size_t with_copies =
      std::count_if(classes.begin(), classes.end(), [](const FileSet& c) { return c.size() >= 2; });
  if (with_copies < 2) {
    std::vector<FileSet> entries = classes;
    std::sort(entries.begin(), entries.end(),
              [](const FileSet& a, const FileSet& b) { return a.front() < b.front(); });
    return entries;
  }
  std::vector<std::optional<std::string>> fingerprint(classes.size());
  for (std::size_t c = 0; c < classes.size(); ++c) {
    fingerprint[c] = class_fingerprint(files, classes[c], size);
  }
  std::vector<FileSet> entries;
  std::unordered_map<std::string_view, std::size_t> entry_of_fingerprint;
  for (FileIndex i = 0; i < files.size(); ++i) {
    int c = files[i].content_class;
    if (c < 0 || !fingerprint[c]) continue;
    auto [it, is_new] = entry_of_fingerprint.try_emplace(*fingerprint[c], entries.size());
    if (is_new) entries.emplace_back();
    entries[it->second].push_back(i);
  }
  return entries;
}

// ---- Step 4: split --------------------------------------------------------

// Sorts an entry by creation time (ties in walk order) and splits it into
// groups led by its oldest remaining file.
void split_entry(const std::vector<Candidate>& files, SizeBucket& bucket, const FileSet& entry,
                 std::vector<DuplicateGroup>* duplicates) {
  FileSet by_age = entry;  // a file's place here is its rank by age
  std::stable_sort(by_age.begin(), by_age.end(), [&](FileIndex x, FileIndex y) {
    return files[x].created_ns < files[y].created_ns;
  });
  auto same = [&](std::size_t first_rank, std::size_t other_rank) {
    const Candidate& a = files[by_age[first_rank]];
    const Candidate& b = files[by_age[other_rank]];
    // Two names of one file are never duplicates: removing either frees
    // nothing, and removing the file behind a symlink would leave only the link.
    return a.content_class == b.content_class && !same_file(*a.stamp, *b.stamp);
  };
  for (const std::vector<std::size_t>& ranks : split_by_first(by_age.size(), same)) {
    DuplicateGroup group;
    for (std::size_t rank : ranks) {
      FileIndex i = by_age[rank];
      // A file belongs to one group at most: it can move out of the census.
      group.push_back(GroupMember{std::move(bucket.files[i]), *files[i].stamp});
    }
    duplicates->push_back(std::move(group));
  }
}

void group_bucket(BucketWork& work, Comparing& with, std::vector<DuplicateGroup>* duplicates) {
  std::vector<Candidate>& files = work.files;
  std::uint64_t size = work.bucket->size;
  // 1. Sample: which files may share content at all (their heads are read
  //    already, with those of the buckets around).
  std::vector<FileSet> partitions = sample(work, with.reader);
  // 2. Classify: which of those are equal byte for byte.
  std::vector<FileSet> classes = classify(files, partitions, size, with);
  // 3. Entries: the (size, fingerprint) entries the classes make.
  std::vector<FileSet> entries = entries_of(files, classes, size);
  // 4. Split: each entry into groups, oldest first.
  for (const FileSet& entry : entries) {
    if (entry.size() >= 2) split_entry(files, *work.bucket, entry, duplicates);
  }
}

// Buckets are taken a few at a time, so that the heads of many small buckets
// are read in one batch, while the whole paths and kept contents of only a
// few are held at once.
constexpr std::size_t kBatchFiles = 4096;
constexpr std::uint64_t kBatchKeptBytes = 2 << 20;

std::vector<BucketWork> take_buckets(SizeTable& sizes, std::size_t* next) {
  std::vector<BucketWork> work;
  std::size_t files = 0;
  std::uint64_t kept = 0;
  while (*next < sizes.buckets.size() &&
         (work.empty() || (files < kBatchFiles && kept < kBatchKeptBytes))) {
    SizeBucket& bucket = sizes.buckets[(*next)++];
    BucketWork& taken = work.emplace_back();
    taken.bucket = &bucket;
    taken.paths.reserve(bucket.files.size());
    for (const PackedPath& file : bucket.files) {
      taken.paths.push_back(sizes.folders.path_of(file));
    }
    taken.files.resize(taken.paths.size());
    for (FileIndex i = 0; i < taken.files.size(); ++i) taken.files[i].path = &taken.paths[i];
    files += bucket.files.size();
    if (keeps_whole(bucket)) kept += bucket.size * bucket.files.size();
  }
  return work;
}

}  // namespace

std::vector<std::vector<std::size_t>> split_by_first(
    std::size_t count, const std::function<bool(std::size_t, std::size_t)>& same) {
  std::vector<std::size_t> everyone(count);
  std::iota(everyone.begin(), everyone.end(), std::size_t{0});
  std::vector<std::vector<std::size_t>> groups;
  for (std::vector<std::size_t>& members : split_equal(everyone, same)) {
    if (members.size() >= 2) groups.push_back(std::move(members));
  }
  return groups;
}

Duplicates find_duplicates(SizeTable sizes, BatchReader& reader, PassObserver& observer) {
  Duplicates duplicates;
  Headway headway(observer, sizes);
  Comparing with{reader, headway};
  for (std::size_t next = 0; next < sizes.buckets.size();) {
    std::vector<BucketWork> work = take_buckets(sizes, &next);
    read_heads(work, reader);
    for (BucketWork& bucket : work) {
      headway.bucket_begins(*bucket.bucket);
      group_bucket(bucket, with, &duplicates.groups);
      headway.bucket_done(*bucket.bucket);
      bucket.bucket->files = {};  // done with
    }
  }
  duplicates.folders = std::move(sizes.folders);
  return duplicates;
}

}  // namespace brelvanto
