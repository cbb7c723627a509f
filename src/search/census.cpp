// The size census: every file of the tree sorted into buckets by size, in walk
// order. Only sizes shared by two or more non-empty files go on to have their
// contents read.
#include "search/census.h"

#include <unordered_map>
#include <utility>

#include "search/walk.h"

namespace brelvanto {

SizeTable take_census(const std::vector<NativePath>& roots, BatchReader& reader,
                      PassObserver& observer) {
  SizeTable sizes;
  std::unordered_map<std::uint64_t, std::size_t> bucket_of_size;
  std::uint64_t files = 0;
  WalkVisitor visitor;
  visitor.folder = [&](const RootedPath& prefix) {
    sizes.folders.prefixes.push_back(prefix);
    observer.counted(sizes.folders.prefixes.size(), files);
  };
  visitor.file = [&](NativePath&& name, std::uint64_t size) {
    // A copy a killed run left under its hidden name is no ordinary file:
    // it is left where it is, for the user to see to.
    if (is_aside_name(name)) {
      observer.left_over(sizes.folders.prefixes.back().path + name);
      return;
    }
    // Every 256th file too, for folders of very many files.
    if (++files % 256 == 0) observer.counted(sizes.folders.prefixes.size(), files);
    auto [it, is_new] = bucket_of_size.try_emplace(size, sizes.buckets.size());
    if (is_new) sizes.buckets.push_back(SizeBucket{size, {}});
    auto folder = static_cast<std::uint32_t>(sizes.folders.prefixes.size() - 1);
    sizes.buckets[it->second].files.push_back(PackedPath{folder, std::move(name)});
  };
  std::uint64_t elsewhere = 0;
  visitor.elsewhere = [&] { ++elsewhere; };
  for (const NativePath& root : roots) walk_tree(root, reader, visitor);
  observer.counted(sizes.folders.prefixes.size(), files);
  if (elsewhere > 0) observer.left_elsewhere(elsewhere);

  std::erase_if(sizes.buckets, [](const SizeBucket& bucket) {
    return bucket.size == 0 || bucket.files.size() < 2;
  });
  return sizes;
}

}  // namespace brelvanto
