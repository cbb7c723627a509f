// The size census: every file of the tree sorted into buckets by size, in walk
// order. Only sizes shared by two or more non-empty files go on to have their
// contents read.
#include "search/census.h"

#include <unordered_map>
#include <utility>

#include "search/walk.h"

namespace brelvanto {
namespace {

// True when the folder whose entries' paths begin with `prefix` (which ends
// in a separator) is one a removal made for a copy.
bool in_aside_folder(const NativePath& prefix) {
  if (prefix.empty()) return false;
  std::size_t end = prefix.size() - 1;  // the separator
  std::size_t start = end;
  while (start > 0 && prefix[start - 1] != '/' && prefix[start - 1] != '\\') --start;
  return is_aside_name(prefix.substr(start, end - start));
}

}  // namespace

SizeTable take_census(const std::vector<NativePath>& roots, BatchReader& reader,
                      PassObserver& observer) {
  SizeTable sizes;
  std::unordered_map<std::uint64_t, std::size_t> bucket_of_size;
  std::uint64_t files = 0;
  WalkVisitor visitor;
  bool set_aside = false;  // whether the files being reported lie in a folder made for a copy
  visitor.folder = [&](const RootedPath& prefix) {
    sizes.folders.prefixes.push_back(prefix);
    set_aside = in_aside_folder(prefix.path);
    observer.counted(sizes.folders.prefixes.size(), files);
  };
  visitor.file = [&](NativePath&& name, std::uint64_t size) {
    // A copy a killed run left set aside, in a folder of its own or (by an
    // earlier version) under a hidden name, is no ordinary file: it is left
    // where it is, for the user to see to.
    if (set_aside || is_aside_name(name)) {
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
  visitor.root_left_out = [&] { observer.root_left_out(); };
  for (const NativePath& root : roots) walk_tree(root, reader, visitor);
  observer.counted(sizes.folders.prefixes.size(), files);
  if (elsewhere > 0) observer.left_elsewhere(elsewhere);

  std::erase_if(sizes.buckets, [](const SizeBucket& bucket) {
    return bucket.size == 0 || bucket.files.size() < 2;
  });
  return sizes;
}

}  // namespace brelvanto
