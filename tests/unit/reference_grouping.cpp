// The plain grouping: a (size, fingerprint) table in first-met order, entries
// of one file dropped, each entry sorted by creation time and split by
// comparison with its oldest remaining file.
#include "reference_grouping.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/native_file.h"
#include "search/grouping.h"
#include "search/same_content.h"
#include "search/md5.h"

namespace brelvanto::testing {
namespace {

// The plain identity of two files: distinct files (not two names of one)
// whose bytes are equal.
bool identical(const RootedPath& a, const RootedPath& b, FileStamp* stamp_a, FileStamp* stamp_b) {
  return same_content(a, b, stamp_a, stamp_b) && !same_file(*stamp_a, *stamp_b);
}

// Files are numbered by their place in the bucket.
std::vector<std::vector<std::size_t>> fingerprint_entries(const std::vector<RootedPath>& bucket) {
  std::vector<std::vector<std::size_t>> entries;
  std::unordered_map<std::string, std::size_t> entry_of_digest;
  for (std::size_t i = 0; i < bucket.size(); ++i) {
    std::optional<std::string> digest = md5(bucket[i]);
    if (!digest) continue;
    auto [it, is_new] = entry_of_digest.try_emplace(std::move(*digest), entries.size());
    if (is_new) entries.emplace_back();
    entries[it->second].push_back(i);
  }
  return entries;
}

void split_entry(const std::vector<RootedPath>& paths, const SizeBucket& bucket,
                 const std::vector<std::size_t>& entry, std::vector<DuplicateGroup>* duplicates) {
  std::vector<std::pair<std::int64_t, std::size_t>> dated;
  for (std::size_t i : entry) {
    FileResult why;
    if (std::optional<FileReader> file = FileReader::open(paths[i], &why)) {
      dated.emplace_back(file->created_ns(), i);
    }
  }
  std::stable_sort(dated.begin(), dated.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<FileStamp> stamps(dated.size());
  auto same = [&](std::size_t first, std::size_t other) {
    return identical(paths[dated[first].second], paths[dated[other].second], &stamps[first],
                     &stamps[other]);
  };
  for (const std::vector<std::size_t>& indices : split_by_first(dated.size(), same)) {
    DuplicateGroup group;
    for (std::size_t k : indices)
      group.push_back(GroupMember{bucket.files[dated[k].second], stamps[k]});
    duplicates->push_back(std::move(group));
  }
}

}  // namespace

Duplicates reference_find_duplicates(const SizeTable& sizes) {
  Duplicates duplicates{sizes.directories, {}};
  for (const SizeBucket& bucket : sizes.buckets) {
    std::vector<RootedPath> paths;
    for (const PackedPath& file : bucket.files) paths.push_back(sizes.directories.path_of(file));
    for (const auto& entry : fingerprint_entries(paths)) {
      if (entry.size() >= 2) split_entry(paths, bucket, entry, &duplicates.groups);
    }
  }
  return duplicates;
}

}  // namespace brelvanto::testing
