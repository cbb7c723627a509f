// What the platforms' file access says the same way.
#include "platform/native_file.h"

namespace brelvanto {

std::optional<FileStamp> stamp_beneath(const RootedPath& file, FileResult* why) {
  NativePath name;
  std::optional<OpenFolder> folder = open_folder_of(file, &name, why);
  if (!folder) return std::nullopt;
  return stamp_in(*folder, name, why);
}

}  // namespace brelvanto
