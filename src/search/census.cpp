// The size census: every file of the tree sorted into buckets by size, in walk
// order. Only sizes shared by two or more non-empty files go on to have their
// contents read.
//
// The walk's files are first kept in walk order and then moved into buckets
// reserved to their exact size: buckets grown as the walk goes would hold up
// to twice the room they need, and the census is the pass's largest table.
#include "search/census.h"

#include <deque>
#include <unordered_map>
#include <utility>

#include "search/walk.h"

namespace brelvanto {
namespace {

struct Met {
  std::uint64_t size;
  TreePath file;
};

}  // namespace

SizeTable take_census(const std::vector<NativePath>& roots) {
  std::deque<Met> met;
  std::unordered_map<std::uint64_t, std::size_t> count_of_size;
  auto on_file = [&](TreePath&& file, std::uint64_t size) {
    ++count_of_size[size];
    met.push_back(Met{size, std::move(file)});
  };
  for (const NativePath& root : roots) walk_tree(root, on_file);

  // Empty files and sizes that only one file has cannot have a duplicate.
  SizeTable sizes;
  std::unordered_map<std::uint64_t, std::size_t> bucket_of_size;
  for (; !met.empty(); met.pop_front()) {
    Met& next = met.front();
    std::size_t count = count_of_size[next.size];
    if (next.size == 0 || count < 2) continue;
    auto [it, is_new] = bucket_of_size.try_emplace(next.size, sizes.size());
    if (is_new) {
      sizes.push_back(SizeBucket{next.size, {}});
      sizes.back().paths.reserve(count);
    }
    sizes[it->second].paths.push_back(std::move(next.file));
  }
  return sizes;
}

}  // namespace brelvanto
