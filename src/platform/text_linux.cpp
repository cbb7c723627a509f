// On Linux a path is the bytes of its names: typed text and shown text are
// those bytes, unchanged.
#include "platform/text.h"

namespace brelvanto {

NativePath path_from_text(const std::string& typed) { return typed; }

std::string path_to_text(const NativePath& path) { return path; }

std::u32string path_code_points(const NativePath& path) { return decode_utf8_escaping(path); }

}  // namespace brelvanto
