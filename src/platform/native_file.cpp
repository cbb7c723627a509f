// What the platforms' file access says the same way.
#include "platform/native_file.h"

namespace brelvanto {

FileResult<FileStamp> stamp_beneath(const RootedPath& file) {
  FileResult<PlacedName> place = open_folder_of(file);
  if (!place) return std::unexpected(place.error());
  return stamp_in(place->folder, place->name);
}

}  // namespace brelvanto
