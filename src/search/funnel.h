// What the steps of the grouping share (see grouping.cpp): the files of a
// bucket on their way through the funnel, the sets they are gathered in, and
// the progress told to the observer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/pass_observer.h"
#include "common/types.h"
#include "search/census.h"
#include "search/folder_handles.h"
#include "search/reading.h"

namespace brelvanto::funnel {

// Read this many bytes at a time to fingerprint a file.
constexpr std::size_t kDigestChunk = std::size_t{256} << 10;

// A file's place in its bucket, which is walk order. Every set of files below
// holds these, in walk order: a partition (files that share a sample), a
// class (files equal byte for byte), an entry (files of one fingerprint).
using FileIndex = std::size_t;
using FileSet = std::vector<FileIndex>;

// One file of the bucket, and what each step learns of it.
struct Candidate {
  const RootedPath* path = nullptr;
  // Sample (a head read with its status, or a tail), or the first open in
  // classify: the file's stamp when its status was first taken, and its
  // creation time from the same moment.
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
  // The folders held open for the reads, where the file's names are opened
  // (see ReadJob::name); none when null.
  FolderHandles* held = nullptr;
  // Whether the pages its reads bring in may stay cached (ReadJob::keep_cached).
  bool keep_cached = true;
  std::vector<RootedPath> paths;
  std::vector<Candidate> files;  // each pointing into `paths`
  SampleKeys heads;              // step 1's head keys, by file; empty when not sampled
  std::vector<FileSet> classes;  // step 2's classes
  // Step 3's fingerprints of the classes whose first member's content is
  // kept, by class, taken for all the buckets at hand at once; empty where
  // the bucket needs none.
  std::vector<std::optional<std::string>> fingerprints;
};

// Points `job` at file `i` of `work` by its name in its folder, where the
// folder is held open.
inline void place_in_folder(BucketWork& work, FileIndex i, ReadJob& job) {
  if (work.held == nullptr) return;
  const PackedPath& packed = work.bucket->files[i];
  if (std::optional<NativeHandle::Raw> folder = work.held->handle(packed.folder)) {
    job.name = &packed.name;
    job.folder = *folder;
  }
}

}  // namespace brelvanto::funnel
