// The grouping stage. What it must produce is fixed: files of one size that
// share an MD5 fingerprint form an entry, entries come in the order their
// fingerprint was first met, each entry is sorted by creation time (oldest
// first, ties in walk order) and split into groups by a byte-for-byte
// comparison with its oldest remaining file. How it gets there is built to
// read as little as possible, bucket by bucket:
//
// 1. Sample: the whole file up to 16 KiB, else its first 4 KiB and, only
//    where another file shares those, its last 4 KiB. Files that share a
//    sample form a partition. A file whose sample no other file of its size
//    shares can have no copy and is set aside unread. (Its fingerprint could
//    matter only if it collided with another content's MD5, and then only for
//    the order of two groups of one size.) A bucket of two files larger
//    than a whole sample is one partition without a read: comparing the two
//    side by side reads no more than sampling them would.
// 2. Classify: the files of a partition are read side by side in blocks and
//    split into classes of equal content, the last block first; a file
//    stops being read as soon as it differs from all the others. Small files
//    are compared from their samples. Past a fixed number of open files, or
//    of the descriptors the system gives, a partition is fingerprinted
//    first, and compared within a fingerprint only: its files' bytes are
//    then read twice.
// 3. Entries: fingerprints are taken only where they can change the result,
//    when two or more classes of one size have copies, since only then can a
//    collision merge two entries; then one MD5 per class, not per file.
//    Otherwise each class is an entry of its own. The MD5s of contents kept
//    in memory are taken for a batch of buckets at once, many side by side.
// 4. Split: each entry is sorted and split exactly as described above, with
//    the classes standing for the byte comparison.
//
// Step 1 lives in sampling.cpp, step 2 in classifying.cpp, steps 3 and 4
// here; funnel.h holds what they share.
#include "search/grouping.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "search/classifying.h"
#include "search/folder_handles.h"
#include "search/funnel.h"
#include "search/md5.h"
#include "search/sampling.h"
#include "platform/seam.h"

namespace brelvanto {
namespace {

using namespace funnel;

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

// Whether the entries of a bucket with these classes need their
// fingerprints: only when two or more classes have copies can a collision
// merge two of them.
bool needs_fingerprints(const std::vector<FileSet>& classes) {
  return std::count_if(classes.begin(), classes.end(),
                       [](const FileSet& c) { return c.size() >= 2; }) >= 2;
}

// The fingerprints of every class, in the buckets of `work` that need them,
// whose first member's content is kept in memory: all at once, so that many
// are computed side by side (see `md5_of_each`). The others are left empty,
// to be taken by `class_fingerprint`.
void fingerprint_kept(std::vector<BucketWork>& work) {
  std::vector<std::span<const std::byte>> contents;
  std::vector<std::pair<BucketWork*, std::size_t>> owners;  // which bucket, which class
  for (BucketWork& bucket : work) {
    if (!needs_fingerprints(bucket.classes)) continue;
    bucket.fingerprints.resize(bucket.classes.size());
    for (std::size_t c = 0; c < bucket.classes.size(); ++c) {
      const Candidate& first = bucket.files[bucket.classes[c].front()];
      if (!first.content) continue;
      contents.emplace_back(first.content.get(), bucket.bucket->size);
      owners.emplace_back(&bucket, c);
    }
  }
  std::vector<std::optional<std::string>> digests = md5_of_each(contents);
  for (std::size_t k = 0; k < digests.size(); ++k) {
    auto [bucket, c] = owners[k];
    bucket->fingerprints[c] = std::move(digests[k]);
  }
}

// The entries of one bucket, in the order of their first files: one per
// fingerprint when two or more classes have copies (a collision could then
// merge two of them), else one per class. `fingerprint` holds, by class,
// those already taken, if any.
std::vector<FileSet> entries_of(std::vector<Candidate>& files, const std::vector<FileSet>& classes,
                                std::uint64_t size,
                                std::vector<std::optional<std::string>> fingerprint) {
  if (!needs_fingerprints(classes)) {
    std::vector<FileSet> entries = classes;
    std::sort(entries.begin(), entries.end(),
              [](const FileSet& a, const FileSet& b) { return a.front() < b.front(); });
    return entries;
  }
  fingerprint.resize(classes.size());
  for (std::size_t c = 0; c < classes.size(); ++c) {
    if (!fingerprint[c]) fingerprint[c] = class_fingerprint(files, classes[c], size);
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
                 std::vector<DuplicateGroup>& duplicates) {
  FileSet by_age = entry;
  std::stable_sort(by_age.begin(), by_age.end(), [&](FileIndex x, FileIndex y) {
    return files[x].created_ns < files[y].created_ns;
  });
  std::function<bool(FileIndex, FileIndex)> same = [&](FileIndex first, FileIndex other) {
    const Candidate& a = files[first];
    const Candidate& b = files[other];
    // Two names of one file are never duplicates: removing either frees
    // nothing, and removing the file behind a symlink would leave only the link.
    return a.content_class == b.content_class && !same_file(*a.stamp, *b.stamp);
  };
  // Each group is led by its oldest file, and a file alone is no group.
  for (const FileSet& members : split_equal(by_age, same)) {
    if (members.size() < 2) continue;
    DuplicateGroup group;
    for (FileIndex i : members) {
      // A file belongs to one group at most: it can move out of the census.
      group.push_back(GroupMember{std::move(bucket.files[i]), *files[i].stamp});
    }
    duplicates.push_back(std::move(group));
  }
}

// Steps 1 and 2 of a bucket, which do its reading.
void classify_bucket(BucketWork& work, Comparing& with) {
  // 1. Sample: which files may share content at all (their heads are read
  //    already, with those of the buckets around).
  std::vector<FileSet> partitions = sample(work, with.reader);
  // 2. Classify: which of those are equal byte for byte.
  work.classes = classify(work.files, partitions, work.bucket->size, with);
}

// Steps 3 and 4 of a bucket, once the fingerprints of its kept contents are
// taken.
void group_classes(BucketWork& work, std::vector<DuplicateGroup>& duplicates) {
  // 3. Entries: the (size, fingerprint) entries the classes make.
  std::vector<FileSet> entries =
      entries_of(work.files, work.classes, work.bucket->size, std::move(work.fingerprints));
  // 4. Split: each entry into groups, oldest first.
  for (const FileSet& entry : entries) {
    if (entry.size() >= 2) split_entry(work.files, *work.bucket, entry, duplicates);
  }
}

// Buckets are taken a few at a time, so that the heads of many small buckets
// are read in one batch, while the whole paths and kept contents of only a
// few are held at once.
constexpr std::size_t kBatchFiles = 4096;
constexpr std::uint64_t kBatchKeptBytes = 2 << 20;

// Whether the pages the reads of `sizes`' files bring in may stay in the
// system's cache of files: while, at a page (4 KiB) a file at least, they
// take no more than half of its memory. Beyond that, they would push out
// what the kernel keeps of the names and inodes the search looks up next,
// each of which then costs a read of the disk where it cost none.
bool pages_may_stay(const SizeTable& sizes) {
  constexpr std::uint64_t kPage = 4096;
  std::uint64_t files = 0;
  for (const SizeBucket& bucket : sizes.buckets) files += bucket.files.size();
  std::uint64_t memory = memory_size();
  return memory == 0 || files * kPage <= memory / 2;
}

std::vector<BucketWork> take_buckets(SizeTable& sizes, FolderHandles& held, bool keep_cached,
                                     std::size_t& next) {
  std::vector<BucketWork> work;
  std::size_t files = 0;
  std::uint64_t kept = 0;
  while (next < sizes.buckets.size() &&
         (work.empty() || (files < kBatchFiles && kept < kBatchKeptBytes))) {
    SizeBucket& bucket = sizes.buckets[next++];
    BucketWork& taken = work.emplace_back();
    taken.bucket = &bucket;
    taken.paths.reserve(bucket.files.size());
    for (const PackedPath& file : bucket.files) {
      taken.paths.push_back(sizes.folders.path_of(file));
    }
    taken.files.resize(taken.paths.size());
    for (FileIndex i = 0; i < taken.files.size(); ++i) taken.files[i].path = &taken.paths[i];
    taken.held = &held;
    taken.keep_cached = keep_cached;
    files += bucket.files.size();
    if (keeps_whole(bucket)) kept += bucket.size * bucket.files.size();
  }
  return work;
}

}  // namespace

Duplicates find_duplicates(SizeTable sizes, BatchReader& reader, PassObserver& observer) {
  Duplicates duplicates;
  Headway headway(observer, sizes);
  Comparing with{reader, headway};
  test_pause("before-grouping");
  FolderHandles held(sizes.folders, reader.opens_by_name() ? folders_to_hold() : 0);
  bool keep_cached = pages_may_stay(sizes);
  for (std::size_t next = 0; next < sizes.buckets.size();) {
    std::vector<BucketWork> work = take_buckets(sizes, held, keep_cached, next);
    read_heads(work, reader);
    for (BucketWork& bucket : work) {
      headway.bucket_begins(*bucket.bucket);
      classify_bucket(bucket, with);
      headway.bucket_done(*bucket.bucket);
    }
    fingerprint_kept(work);
    for (BucketWork& bucket : work) {
      group_classes(bucket, duplicates.groups);
      bucket.bucket->files = {};  // done with
    }
  }
  duplicates.folders = std::move(sizes.folders);
  return duplicates;
}

}  // namespace brelvanto
