// The size census: every file of the tree sorted into buckets by size, in walk
// order. Only sizes shared by two or more non-empty files go on to have their
// contents read.
#include "search/census.h"

#include <unordered_map>
#include <utility>

#include "search/walk.h"

namespace brelvanto {

SizeTable take_census(const std::vector<std::filesystem::path>& roots) {
  SizeTable sizes;
  std::unordered_map<std::uint64_t, std::size_t> bucket_of_size;
  auto on_file = [&](TreePath&& file, std::uint64_t size) {
    auto [it, is_new] = bucket_of_size.try_emplace(size, sizes.size());
    if (is_new) sizes.push_back(SizeBucket{size, {}});
    sizes[it->second].paths.push_back(std::move(file));
  };
  for (const std::filesystem::path& root : roots) walk_tree(root, on_file);

  std::erase_if(sizes, [](const SizeBucket& bucket) {
    return bucket.size == 0 || bucket.paths.size() < 2;
  });
  return sizes;
}

}  // namespace brelvanto
