// The platform's walk of one directory tree.
#pragma once

#include <cstdint>
#include <functional>

#include "common/types.h"
#include "search/reading.h"

namespace brelvanto {

// What the walk reports: before the files of a directory, the text their paths
// begin with (the directory's path joined with a separator where the platform
// needs one, and where the names below the root start); then each file's name
// and size.
struct WalkVisitor {
  std::function<void(const RootedPath& prefix)> directory;
  std::function<void(NativePath&& name, std::uint64_t size)> file;
};

// Walks the tree under `root` top-down and depth-first and reports every entry
// that is not a directory and whose size (links followed) can be read. Entries
// come in the order the platform lists them, a directory's files before
// anything below it, each subdirectory finished before the next. Symlinks to
// directories are never entered. A directory that cannot be listed in full,
// the root included, contributes nothing and is not descended into. The
// status calls that size the files go through `reader`.
void walk_tree(const NativePath& root, BatchReader& reader, const WalkVisitor& visitor);

}  // namespace brelvanto
