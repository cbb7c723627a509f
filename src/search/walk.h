// The platform's walk of one directory tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "common/types.h"

namespace brelvanto {

// Walks the tree under `root` top-down and depth-first and calls `on_file` for
// every entry that is not a directory and whose size (links followed) can be
// read. Entries come in the order the platform lists them, a directory's files
// before anything below it, each subdirectory finished before the next.
// Symlinks to directories are never entered. A directory that cannot be listed
// in full, the root included, contributes nothing and is not descended into.
void walk_tree(const NativePath& root,
               const std::function<void(TreePath&& file, std::uint64_t size)>& on_file);

}  // namespace brelvanto
