// The grouping stage narrows each size bucket in two steps. An MD5 fingerprint
// of every file splits the bucket into entries of equal (size, fingerprint),
// kept in the order each fingerprint was first met; entries of one file are
// dropped. Each remaining entry is sorted by creation time, oldest first, and
// split into groups by a full comparison with the oldest remaining file, so
// that a fingerprint collision can never join files of different content.
#include "search/grouping.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/native_file.h"
#include "search/identity.h"
#include "search/md5.h"

namespace brelvanto {
namespace {

// The files of one bucket that share a fingerprint, in first-met order.
std::vector<std::vector<const TreePath*>> fingerprint_entries(const SizeBucket& bucket) {
  std::vector<std::vector<const TreePath*>> entries;
  std::unordered_map<std::string, std::size_t> entry_of_digest;
  for (const TreePath& path : bucket.paths) {
    std::optional<std::string> digest = md5(path);
    if (!digest) continue;
    auto [it, is_new] = entry_of_digest.try_emplace(std::move(*digest), entries.size());
    if (is_new) entries.emplace_back();
    entries[it->second].push_back(&path);
  }
  return entries;
}

// One fingerprint entry, oldest first, split into confirmed groups.
void split_entry(const std::vector<const TreePath*>& entry, std::vector<DuplicateGroup>* duplicates) {
  std::vector<std::pair<std::int64_t, const TreePath*>> dated;
  for (const TreePath* path : entry) {
    if (std::optional<std::int64_t> created = creation_time_ns(*path)) dated.emplace_back(*created, path);
  }
  std::stable_sort(dated.begin(), dated.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });

  std::vector<std::optional<FileStamp>> stamps(dated.size());
  auto same = [&](std::size_t first, std::size_t other) {
    FileStamp stamp_first, stamp_other;
    if (!identical(*dated[first].second, *dated[other].second, &stamp_first, &stamp_other)) {
      return false;
    }
    // The kept file must be the same file in the same state for every copy
    // matched against it; one that changed in between matches nothing more.
    if (stamps[first] && *stamps[first] != stamp_first) return false;
    stamps[first] = stamp_first;
    stamps[other] = stamp_other;
    return true;
  };
  for (const std::vector<std::size_t>& indices : split_by_first(dated.size(), same)) {
    DuplicateGroup group;
    for (std::size_t i : indices) group.push_back(GroupMember{*dated[i].second, *stamps[i]});
    duplicates->push_back(std::move(group));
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

std::vector<DuplicateGroup> find_duplicates(const SizeTable& sizes) {
  std::vector<DuplicateGroup> duplicates;
  for (const SizeBucket& bucket : sizes) {
    for (const auto& entry : fingerprint_entries(bucket)) {
      if (entry.size() >= 2) split_entry(entry, &duplicates);
    }
  }
  return duplicates;
}

}  // namespace brelvanto
