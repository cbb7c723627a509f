// Folders held open for the reader, first asked for first held, each reached
// from the handle of its root without following a symlink.
#include "search/folder_handles.h"

#include <algorithm>

namespace brelvanto {

FolderHandles::FolderHandles(const PrefixTable& folders, std::size_t most)
    : folders_(folders),
      most_(std::min(most, kMostHeld)),
      handles_(folders.prefixes.size()),
      asked_(folders.prefixes.size()) {}

std::optional<NativeHandle::Raw> FolderHandles::handle(std::uint32_t index) {
  if (!asked_[index] && !full_ && held_ < most_) {
    asked_[index] = true;
    FileResult<NativeHandle> opened = open_held(folders_.prefixes[index]);
    if (opened) {
      handles_[index] = std::move(*opened);
      ++held_;
    } else {
      // Short of descriptors, the reads come first.
      full_ = short_of_descriptors(opened.error());
    }
  }
  if (!handles_[index]) return std::nullopt;
  return handles_[index].get();
}

FileResult<NativeHandle> FolderHandles::open_held(const RootedPath& folder) {
  NativePath root_text = folder.path.substr(0, folder.relative_start);
  if (!root_ || root_text != root_text_ || folder.root != root_identity_) {
    // The root as typed, checked once to be the folder the walk opened.
    FileResult<NativeHandle> root =
        open_folder_to_reach(RootedPath{root_text, root_text.size(), folder.root});
    if (!root) return root;
    root_ = std::move(*root);
    root_text_ = std::move(root_text);
    root_identity_ = folder.root;
  }
  return open_folder_to_reach(folder, root_.get());
}

}  // namespace brelvanto
