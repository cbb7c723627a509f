// The platform's walk of one folder tree.
#pragma once

#include <cstdint>
#include <functional>

#include "common/types.h"
#include "search/reading.h"

namespace brelvanto {

// What the walk reports: before the files of a folder, the text their paths
// begin with (the folder's path joined with a separator where the platform
// needs one, and where the names below the root start); then each file's name
// and size.
struct WalkVisitor {
  std::function<void(const RootedPath& prefix)> folder;
  std::function<void(NativePath&& name, std::uint64_t size)> file;
  // A file whose content is not on this machine (on Windows, an online-only
  // cloud file or one moved to tape): reading it would fetch it, so it is
  // not reported as a file and takes no part.
  std::function<void()> elsewhere;
  // The root is a folder the walk never enters, or lies in one: nothing
  // below it is reported.
  std::function<void()> root_left_out;
};

// Walks the tree under `root` top-down and depth-first and reports every entry
// that is not a folder and whose size (links followed) can be read. Entries
// come in the order the platform lists them, a folder's files before
// anything below it, each subfolder finished before the next. Symlinks to
// folders are never entered. A folder that cannot be listed in full,
// the root included, contributes nothing and is not descended into. The
// status calls that size the files go through `reader`.
void walk_tree(const NativePath& root, BatchReader& reader, const WalkVisitor& visitor);

}  // namespace brelvanto
