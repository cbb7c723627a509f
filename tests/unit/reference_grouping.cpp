// The plain grouping: for each size, a fingerprint table in first-met order,
// entries of one file dropped, each entry sorted by creation time (oldest
// first, ties in walk order) and split by comparison with its first remaining
// file. Files are read whole with plain system calls, links followed; a file
// that cannot be read, is not a regular file or no longer has the size the
// census counted takes no part.
#include "reference_grouping.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reference_reading.h"
#include "search/md5.h"

namespace brelvanto::testing {
namespace {

std::optional<std::string> fingerprint(const std::string& bytes) {
  Md5 md5;
  md5.update(std::as_bytes(std::span(bytes)));
  return md5.hex_digest();
}

// Equal bytes in two distinct files: two names of one file are never
// duplicates of each other.
bool identical(const Candidate& a, const Candidate& b) {
  bool one_file = a.stamp.identity() == b.stamp.identity();
  return a.bytes == b.bytes && !one_file;
}

// `entry` oldest first: its first remaining file gathers every later
// remaining file identical to it, those leave the list, and so on; groups of
// a single file are dropped.
void split(const std::vector<Candidate>& entry, const SizeBucket& bucket,
           std::vector<DuplicateGroup>* groups) {
  std::vector<bool> gathered(entry.size(), false);
  auto member = [&](std::size_t i) {
    return GroupMember{bucket.files[entry[i].place], entry[i].stamp};
  };
  for (std::size_t first = 0; first < entry.size(); ++first) {
    if (gathered[first]) continue;
    DuplicateGroup group{member(first)};
    for (std::size_t other = first + 1; other < entry.size(); ++other) {
      if (!gathered[other] && identical(entry[first], entry[other])) {
        gathered[other] = true;
        group.push_back(member(other));
      }
    }
    if (group.size() >= 2) groups->push_back(std::move(group));
  }
}

void group_bucket(const PrefixTable& folders, const SizeBucket& bucket,
                  std::vector<DuplicateGroup>* groups) {
  std::vector<std::vector<Candidate>> entries;  // one per fingerprint, in first-met order
  std::unordered_map<std::string, std::size_t> entry_of_digest;
  for (std::size_t place = 0; place < bucket.files.size(); ++place) {
    const PackedPath& where = bucket.files[place];
    NativePath path = folders.prefixes[where.folder].path + where.name;
    std::optional<Candidate> file = read_whole(path, bucket.size, place);
    if (!file) continue;
    std::optional<std::string> digest = fingerprint(file->bytes);
    if (!digest) continue;
    auto [it, is_new] = entry_of_digest.try_emplace(std::move(*digest), entries.size());
    if (is_new) entries.emplace_back();
    entries[it->second].push_back(std::move(*file));
  }
  for (std::vector<Candidate>& entry : entries) {
    if (entry.size() < 2) continue;
    std::stable_sort(entry.begin(), entry.end(), [](const Candidate& a, const Candidate& b) {
      return a.created_ns < b.created_ns;
    });
    split(entry, bucket, groups);
  }
}

}  // namespace

Duplicates reference_find_duplicates(const SizeTable& sizes) {
  Duplicates duplicates{sizes.folders, {}};
  for (const SizeBucket& bucket : sizes.buckets) {
    group_bucket(sizes.folders, bucket, &duplicates.groups);
  }
  return duplicates;
}

}  // namespace brelvanto::testing
