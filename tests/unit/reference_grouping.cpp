// The plain grouping: a (size, fingerprint) table in first-met order, entries
// of one file dropped, each entry sorted by creation time and split by
// comparison with its oldest remaining file.
#include "reference_grouping.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/native_file.h"
#include "search/grouping.h"
#include "search/identity.h"
#include "search/md5.h"

namespace brelvanto::testing {
namespace {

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

void split_entry(const std::vector<const TreePath*>& entry, std::vector<DuplicateGroup>* duplicates) {
  std::vector<std::pair<std::int64_t, const TreePath*>> dated;
  for (const TreePath* path : entry) {
    if (std::optional<std::int64_t> created = creation_time_ns(*path)) dated.emplace_back(*created, path);
  }
  std::stable_sort(dated.begin(), dated.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<FileStamp> stamps(dated.size());
  auto same = [&](std::size_t first, std::size_t other) {
    return identical(*dated[first].second, *dated[other].second, &stamps[first], &stamps[other]);
  };
  for (const std::vector<std::size_t>& indices : split_by_first(dated.size(), same)) {
    DuplicateGroup group;
    for (std::size_t i : indices) group.push_back(GroupMember{*dated[i].second, stamps[i]});
    duplicates->push_back(std::move(group));
  }
}

}  // namespace

std::vector<DuplicateGroup> reference_find_duplicates(const SizeTable& sizes) {
  std::vector<DuplicateGroup> duplicates;
  for (const SizeBucket& bucket : sizes) {
    for (const auto& entry : fingerprint_entries(bucket)) {
      if (entry.size() >= 2) split_entry(entry, &duplicates);
    }
  }
  return duplicates;
}

}  // namespace brelvanto::testing
