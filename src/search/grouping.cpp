// The grouping stage. What it must produce is fixed: files of one size that
// share an MD5 fingerprint form an entry, entries come in the order their
// fingerprint was first met, each entry is sorted by creation time (oldest
// first, ties in walk order) and split into groups by a byte-for-byte
// comparison with its oldest remaining file. How it gets there is built to
// read as little as possible, each byte at most once, bucket by bucket:
//
// 1. A sample of every file: the whole file up to 16 KiB, else its first
//    4 KiB and, only where another file shares those, its last 4 KiB. A file
//    whose sample no other file of its size shares can have no copy and is
//    set aside unread. (Its fingerprint could matter only
//    if it collided with another content's MD5, and then only for the order of
//    two groups of one size.) A bucket of two files skips this step.
// 2. The files that share a sample are read side by side in blocks and split
//    into classes of equal content; a file stops being read as soon as it
//    differs from all the others. Small files are compared from their samples.
//    Past a fixed number of open files a class is fingerprinted first instead.
// 3. Fingerprints are taken only where they can change the result: when two
//    or more classes of one size have copies, since only then can a collision
//    merge two entries. Then one MD5 per class, not per file.
// 4. The entries are then built and split exactly as described above, with
//    the classes standing for the byte comparison.
#include "search/grouping.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <xxhash.h>

#include "common/native_file.h"
#include "search/identity.h"
#include "search/md5.h"

namespace brelvanto {
namespace {

constexpr std::uint64_t kWholeSampleBytes = 16 * 1024;
constexpr std::size_t kEdgeBytes = 4 * 1024;
constexpr std::uint64_t kCachedBucketBytes = 64 << 20;
constexpr std::size_t kMaxOpenFiles = 256;
constexpr std::size_t kLockstepBytes = 32 << 20;
constexpr std::size_t kMinBlock = 64 * 1024;
constexpr std::size_t kMaxBlock = 1 << 20;
constexpr std::size_t kDigestChunk = 256 * 1024;

struct Candidate {
  TreePath* path = nullptr;
  std::optional<FileStamp> stamp;  // when the file was first opened
  std::int64_t created_ns = 0;     // creation time, from the same moment
  std::unique_ptr<std::byte[]> content;  // the whole file, when small enough to keep
  int content_class = -1;          // -1: set aside, unreadable or changed
};

using Classes = std::vector<std::vector<std::size_t>>;  // members in walk order

// Keys only part samples; equal keys are compared in full later, so the
// fastest good hash serves.
std::size_t hash_of(std::span<const std::byte> bytes) {
  return static_cast<std::size_t>(XXH3_64bits(bytes.data(), bytes.size()));
}

// Reads the head of one file (the whole file, when small, into a buffer of
// its own if it is to be kept) and returns a hash of it. Empty when the file
// cannot be read or is no longer the size it was counted with.
std::optional<std::size_t> read_head(Candidate& file, std::uint64_t size, bool keep_whole,
                                     std::span<std::byte> scratch) {
  FileResult why;
  std::optional<FileReader> reader = FileReader::open(*file.path, &why);
  if (!reader || reader->stamp().size != size) return std::nullopt;
  file.stamp = reader->stamp();
  file.created_ns = reader->created_ns();
  std::size_t length = size <= kWholeSampleBytes ? size : kEdgeBytes;
  std::byte* buffer = scratch.data();
  if (size <= kWholeSampleBytes && keep_whole) {
    file.content = std::make_unique_for_overwrite<std::byte[]>(size);
    buffer = file.content.get();
  }
  std::span<std::byte> head(buffer, length);
  if (read_full(*reader, head) != static_cast<std::ptrdiff_t>(length)) {
    file.content.reset();
    return std::nullopt;
  }
  // A whole small file is keyed by its edges, which part files well enough:
  // equal keys are compared in full later.
  if (length > 2 * kEdgeBytes) return hash_of(head.first(kEdgeBytes)) * 31 + hash_of(head.last(kEdgeBytes));
  return hash_of(head);
}

// Reads the last 4 KiB of a file whose head another file shares.
std::optional<std::size_t> read_tail(Candidate& file, std::uint64_t size, std::span<std::byte> scratch) {
  FileResult why;
  std::optional<FileReader> reader = FileReader::open(*file.path, &why);
  if (!reader || reader->stamp() != *file.stamp) return std::nullopt;
  std::span<std::byte> tail = scratch.first(kEdgeBytes);
  if (reader->read_at(tail, size - kEdgeBytes) != static_cast<std::ptrdiff_t>(kEdgeBytes)) {
    return std::nullopt;
  }
  return hash_of(tail);
}

// Groups `members` by a key read from each; a file whose key no other member
// shares, or that cannot be read, is left out. Most keys are met only once,
// so a group is made only when its second file turns up.
std::vector<std::vector<std::size_t>> group_by_key(
    std::vector<Candidate>& files, const std::vector<std::size_t>& members,
    const std::function<std::optional<std::size_t>(Candidate&)>& key_of) {
  struct Seen {
    std::size_t first;  // the first file with the key
    std::size_t group;  // its group, once a second file turned up
  };
  constexpr std::size_t kAlone = static_cast<std::size_t>(-1);
  std::vector<std::vector<std::size_t>> groups;
  std::unordered_map<std::size_t, Seen> seen;
  seen.reserve(members.size());
  for (std::size_t i : members) {
    std::optional<std::size_t> key = key_of(files[i]);
    if (!key) continue;
    auto [it, is_new] = seen.try_emplace(*key, Seen{i, kAlone});
    if (is_new) continue;
    if (it->second.group == kAlone) {
      it->second.group = groups.size();
      groups.push_back({it->second.first});
    }
    groups[it->second.group].push_back(i);
  }
  for (const auto& [key, first] : seen) {
    if (first.group == kAlone) files[first.first].content.reset();
  }
  return groups;
}

// The files of a bucket grouped by their samples: first by their heads, then,
// among files whose heads match, by their tails. Files whose sample no other
// file shares are left out. Keys that merely collide put different files in
// one group, to be parted when their contents are compared.
std::vector<std::vector<std::size_t>> share_samples(std::vector<Candidate>& files,
                                                    std::uint64_t size) {
  bool keep_whole = size <= kWholeSampleBytes && size * files.size() <= kCachedBucketBytes;
  std::vector<std::byte> scratch(kWholeSampleBytes);
  std::vector<std::size_t> everyone(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) everyone[i] = i;
  auto heads = group_by_key(files, everyone, [&](Candidate& file) {
    return read_head(file, size, keep_whole, scratch);
  });
  if (size <= kWholeSampleBytes) return heads;  // read whole: there is no tail
  std::vector<std::vector<std::size_t>> partitions;
  for (const std::vector<std::size_t>& head : heads) {
    auto tails = group_by_key(files, head, [&](Candidate& file) { return read_tail(file, size, scratch); });
    for (std::vector<std::size_t>& tail : tails) partitions.push_back(std::move(tail));
  }
  return partitions;
}

// Splits `members` into classes by `equal`, each class led by the first of its
// members; each member is compared with the classes' leaders only.
Classes split_equal(const std::vector<std::size_t>& members,
                    const std::function<bool(std::size_t, std::size_t)>& equal) {
  Classes classes;
  for (std::size_t member : members) {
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

// Reads the files of one partition side by side and splits them into classes
// of equal content. A file that cannot be read in full, or is no longer the
// file that was sampled, drops out.
void classify_lockstep(std::vector<Candidate>& files, const std::vector<std::size_t>& partition,
                       std::uint64_t size, Classes* classes) {
  // Everything here is numbered by place among the files opened, not in the
  // bucket: a bucket can hold far more files than one partition.
  std::vector<FileReader> readers;
  std::vector<std::size_t> file_of;
  for (std::size_t i : partition) {
    FileResult why;
    std::optional<FileReader> reader = FileReader::open(*files[i].path, &why);
    if (!reader || reader->stamp().size != size) continue;
    if (files[i].stamp && *files[i].stamp != reader->stamp()) continue;
    files[i].stamp = reader->stamp();
    files[i].created_ns = reader->created_ns();
    readers.push_back(std::move(*reader));
    file_of.push_back(i);
  }
  // One arena for every file's block, sized to the file: a block larger than
  // the file would only cost page faults.
  std::size_t count = readers.size();
  std::size_t block =
      std::clamp(kLockstepBytes / std::max<std::size_t>(count, 1), kMinBlock, kMaxBlock);
  block = static_cast<std::size_t>(std::min<std::uint64_t>(block, size));
  std::unique_ptr<std::byte[]> arena(new std::byte[block * count]);
  auto buffer = [&](std::size_t k) { return arena.get() + k * block; };

  std::vector<std::size_t> everyone(count);
  for (std::size_t k = 0; k < count; ++k) everyone[k] = k;
  Classes reading{everyone}, done;
  for (std::uint64_t offset = 0; offset < size && !reading.empty(); offset += block) {
    std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block, size - offset));
    Classes next;
    for (const std::vector<std::size_t>& group : reading) {
      std::vector<std::size_t> read_ok;
      for (std::size_t k : group) {
        if (read_full(readers[k], std::span(buffer(k), wanted)) == static_cast<std::ptrdiff_t>(wanted)) {
          read_ok.push_back(k);
        }
      }
      auto equal = [&](std::size_t a, std::size_t b) {
        return std::memcmp(buffer(a), buffer(b), wanted) == 0;
      };
      for (std::vector<std::size_t>& part : split_equal(read_ok, equal)) {
        // A file that differs from all the others needs no more reading.
        (part.size() == 1 ? done : next).push_back(std::move(part));
      }
    }
    reading = std::move(next);
  }
  for (std::vector<std::size_t>& group : reading) done.push_back(std::move(group));
  for (std::vector<std::size_t>& group : done) {
    for (std::size_t& k : group) k = file_of[k];
    classes->push_back(std::move(group));
  }
}

// Too many files to read side by side: fingerprint each, and compare within a
// fingerprint only.
void classify_by_fingerprint(std::vector<Candidate>& files, const std::vector<std::size_t>& partition,
                             std::uint64_t size, Classes* classes) {
  std::vector<std::vector<std::size_t>> same_digest;
  std::unordered_map<std::string, std::size_t> index_of_digest;
  for (std::size_t i : partition) {
    std::optional<std::string> digest = md5(*files[i].path, kDigestChunk);
    if (!digest) continue;
    auto [it, is_new] = index_of_digest.try_emplace(std::move(*digest), same_digest.size());
    if (is_new) same_digest.emplace_back();
    same_digest[it->second].push_back(i);
  }
  for (const std::vector<std::size_t>& members : same_digest) {
    if (members.size() <= kMaxOpenFiles) {
      classify_lockstep(files, members, size, classes);
      continue;
    }
    // Even one fingerprint too many to read at once: compare pair by pair.
    auto equal = [&](std::size_t leader, std::size_t other) {
      FileStamp stamp_leader, stamp_other;
      if (!same_content(*files[leader].path, *files[other].path, &stamp_leader, &stamp_other)) {
        return false;
      }
      files[leader].stamp = stamp_leader;
      files[other].stamp = stamp_other;
      return true;
    };
    for (std::vector<std::size_t>& c : split_equal(members, equal)) classes->push_back(std::move(c));
  }
}

Classes content_classes(std::vector<Candidate>& files, std::uint64_t size) {
  std::vector<std::vector<std::size_t>> partitions;
  if (files.size() == 2) {
    partitions.push_back({0, 1});
  } else {
    partitions = share_samples(files, size);
  }
  Classes classes;
  for (const std::vector<std::size_t>& partition : partitions) {
    if (files[partition.front()].content) {
      auto equal = [&](std::size_t a, std::size_t b) {
        return std::memcmp(files[a].content.get(), files[b].content.get(), size) == 0;
      };
      for (std::vector<std::size_t>& c : split_equal(partition, equal)) classes.push_back(std::move(c));
    } else if (partition.size() <= kMaxOpenFiles) {
      classify_lockstep(files, partition, size, &classes);
    } else {
      classify_by_fingerprint(files, partition, size, &classes);
    }
  }
  for (std::size_t c = 0; c < classes.size(); ++c) {
    std::sort(classes[c].begin(), classes[c].end());
    for (std::size_t i : classes[c]) files[i].content_class = static_cast<int>(c);
  }
  return classes;
}

// The fingerprint of a class: of its first member that can still be read.
std::optional<std::string> class_fingerprint(std::vector<Candidate>& files,
                                             const std::vector<std::size_t>& members,
                                             std::uint64_t size) {
  for (std::size_t i : members) {
    if (files[i].content) {
      Md5 digest;
      digest.update(std::span(files[i].content.get(), size));
      return digest.hex_digest();
    }
    if (std::optional<std::string> digest = md5(*files[i].path, kDigestChunk)) return digest;
    files[i].content_class = -1;
  }
  return std::nullopt;
}

// The entries of one bucket in first-met order: one per fingerprint, or, when
// no collision can matter, one per class.
std::vector<std::vector<std::size_t>> entries_of(std::vector<Candidate>& files,
                                                 const Classes& classes, std::uint64_t size) {
  std::size_t with_copies = std::count_if(classes.begin(), classes.end(),
                                          [](const auto& c) { return c.size() >= 2; });
  std::vector<std::string> key(classes.size());
  for (std::size_t c = 0; c < classes.size(); ++c) {
    if (with_copies < 2) {
      key[c] = std::to_string(c);
    } else if (std::optional<std::string> digest = class_fingerprint(files, classes[c], size)) {
      key[c] = std::move(*digest);
    }
  }
  std::vector<std::vector<std::size_t>> entries;
  std::unordered_map<std::string_view, std::size_t> entry_of_key;
  for (std::size_t i = 0; i < files.size(); ++i) {
    int c = files[i].content_class;
    if (c < 0 || key[c].empty()) continue;
    auto [it, is_new] = entry_of_key.try_emplace(key[c], entries.size());
    if (is_new) entries.emplace_back();
    entries[it->second].push_back(i);
  }
  return entries;
}

void split_entry(const std::vector<Candidate>& files, SizeBucket& bucket,
                 const std::vector<std::size_t>& entry, std::vector<DuplicateGroup>* duplicates) {
  std::vector<std::pair<std::int64_t, std::size_t>> dated;
  for (std::size_t i : entry) dated.emplace_back(files[i].created_ns, i);
  std::stable_sort(dated.begin(), dated.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  auto same = [&](std::size_t first, std::size_t other) {
    const Candidate& a = files[dated[first].second];
    const Candidate& b = files[dated[other].second];
    // Two names of one file are never duplicates: removing either frees
    // nothing, and removing the file behind a symlink would leave only the link.
    return a.content_class == b.content_class &&
           !same_file(*a.stamp, *b.stamp);
  };
  for (const std::vector<std::size_t>& indices : split_by_first(dated.size(), same)) {
    DuplicateGroup group;
    for (std::size_t k : indices) {
      std::size_t i = dated[k].second;
      // A file belongs to one group at most: it can move out of the census.
      group.push_back(GroupMember{std::move(bucket.files[i]), *files[i].stamp});
    }
    duplicates->push_back(std::move(group));
  }
}

void group_bucket(const DirectoryTable& directories, SizeBucket& bucket,
                  std::vector<DuplicateGroup>* duplicates) {
  // Whole paths for this bucket only: the census keeps them in parts.
  std::vector<TreePath> paths;
  paths.reserve(bucket.files.size());
  for (const PathInTree& file : bucket.files) paths.push_back(directories.path_of(file));
  std::vector<Candidate> files(paths.size());
  for (std::size_t i = 0; i < files.size(); ++i) files[i].path = &paths[i];
  Classes classes = content_classes(files, bucket.size);
  for (const std::vector<std::size_t>& entry : entries_of(files, classes, bucket.size)) {
    if (entry.size() >= 2) split_entry(files, bucket, entry, duplicates);
  }
}

}  // namespace

std::vector<std::vector<std::size_t>> split_by_first(
    std::size_t count, const std::function<bool(std::size_t, std::size_t)>& same) {
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::size_t> remaining(count);
  for (std::size_t i = 0; i < count; ++i) remaining[i] = i;
  while (!remaining.empty()) {
    std::vector<std::size_t> group{remaining.front()};
    std::vector<std::size_t> rest;
    for (std::size_t k = 1; k < remaining.size(); ++k) {
      (same(remaining.front(), remaining[k]) ? group : rest).push_back(remaining[k]);
    }
    if (group.size() >= 2) groups.push_back(std::move(group));
    remaining = std::move(rest);
  }
  return groups;
}

Duplicates find_duplicates(SizeTable sizes) {
  Duplicates duplicates;
  for (SizeBucket& bucket : sizes.buckets) {
    group_bucket(sizes.directories, bucket, &duplicates.groups);
    bucket.files = {};  // done with
  }
  duplicates.directories = std::move(sizes.directories);
  return duplicates;
}

}  // namespace brelvanto
