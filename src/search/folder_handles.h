// Folders held open through a grouping, so that the reader opens each file
// by its name in its folder: the kernel then looks up one name, not every
// folder of the file's whole path again, which in a deep tree is most of
// what an open costs. Each is reached from its root's handle, held too,
// without following a symlink: a folder swapped for one since the walk is
// never held, and its files are never read through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/types.h"
#include "platform/native_file.h"

namespace brelvanto {

class FolderHandles {
 public:
  // Never more than this many, however many descriptors the process may have.
  static constexpr std::size_t kMostHeld = 8192;

  // Holds folders of `folders`, which must outlive it, at most `most` of
  // them and never more than kMostHeld.
  explicit FolderHandles(const PrefixTable& folders, std::size_t most = folders_to_hold());

  // The handle of folder `index`, opened when it is first asked for. Empty
  // once `most` are held (the first asked for stay) or an open was refused
  // for want of a descriptor, where the folder cannot be reached so (gone, or
  // no longer a folder of the tree), and on a platform that does not (see
  // `open_folder_to_reach`): its files are then opened by their whole paths,
  // which refuses the same swaps.
  std::optional<NativeHandle::Raw> handle(std::uint32_t index);

 private:
  // Opens `folder` from its root, opening the root first where it is not
  // the one held.
  FileResult<NativeHandle> open_held(const RootedPath& folder);

  const PrefixTable& folders_;
  std::size_t most_;
  bool full_ = false;  // whether no more are held
  std::size_t held_ = 0;
  std::vector<NativeHandle> handles_;  // by folder, once asked for
  std::vector<bool> asked_;
  NativeHandle root_;  // the root of the folders held, once one is
  NativePath root_text_;
  std::optional<FileIdentity> root_identity_;
};

}  // namespace brelvanto
