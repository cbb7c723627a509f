// Byte-for-byte comparison of two files by their paths.
#include "search/same_content.h"

namespace brelvanto {

// Opens both files, then settles the answer from their stamps where it can, so that bytes are
// compared only for two distinct files of equal size.
FileResult<std::optional<ComparedStamps>> same_content(const RootedPath& a, const RootedPath& b) {
  FileResult<FileReader> file_a = FileReader::open(a);
  if (!file_a) return std::unexpected(file_a.error());
  FileResult<FileReader> file_b = FileReader::open(b);
  if (!file_b) return std::unexpected(file_b.error());
  ComparedStamps stamps{file_a->stamp(), file_b->stamp()};
  if (same_file(stamps.a, stamps.b)) return stamps;
  // The size test comes first because same_bytes is given one length, which fits both files only
  // once their sizes agree.
  if (stamps.a.size != stamps.b.size || !same_bytes(*file_a, *file_b, stamps.a.size)) {
    return std::nullopt;
  }
  return stamps;
}

}  // namespace brelvanto
