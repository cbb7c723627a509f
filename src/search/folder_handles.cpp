// Folders held open for the reader, first asked for first held.
#include "search/folder_handles.h"

#include <cerrno>

namespace brelvanto {

FolderHandles::FolderHandles(const PrefixTable& folders, std::size_t below)
    : folders_(folders),
      below_(below),
      handles_(folders.prefixes.size()),
      asked_(folders.prefixes.size()) {}

std::optional<NativeHandle::Raw> FolderHandles::handle(std::uint32_t index) {
  if (!asked_[index] && !full_) {
    asked_[index] = true;
    FileResult<NativeHandle> opened = open_folder_to_reach(folders_.prefixes[index].path, below_);
    if (opened) {
      handles_[index] = std::move(*opened);
      full_ = ++held_ == kMostHeld;
    } else {
      // Short of descriptors, the reads come first.
      full_ = opened.error().code == EMFILE || opened.error().code == ENFILE;
    }
  }
  if (!handles_[index]) return std::nullopt;
  return handles_[index].get();
}

}  // namespace brelvanto
