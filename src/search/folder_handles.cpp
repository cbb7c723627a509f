// Folders held open for the reader, first asked for first held.
#include "search/folder_handles.h"

#include <algorithm>
#include <cerrno>

namespace brelvanto {

FolderHandles::FolderHandles(const PrefixTable& folders, std::size_t most)
    : folders_(folders),
      most_(std::min(most, kMostHeld)),
      handles_(folders.prefixes.size()),
      asked_(folders.prefixes.size()) {}

std::optional<NativeHandle::Raw> FolderHandles::handle(std::uint32_t index) {
  if (!asked_[index] && !full_ && held_ < most_) {
    asked_[index] = true;
    FileResult<NativeHandle> opened = open_folder_to_reach(folders_.prefixes[index].path);
    if (opened) {
      handles_[index] = std::move(*opened);
      ++held_;
    } else {
      // Short of descriptors, the reads come first.
      full_ = opened.error().code == EMFILE || opened.error().code == ENFILE;
    }
  }
  if (!handles_[index]) return std::nullopt;
  return handles_[index].get();
}

}  // namespace brelvanto
