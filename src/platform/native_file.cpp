// What the file reader and the open folder are on every platform: handles
// that move, never copy; and what is said the same way on every platform.
#include "platform/native_file.h"

#include <utility>

namespace brelvanto {

FileReader::FileReader(std::intptr_t handle, const FileStamp& stamp, std::int64_t created_ns)
    : handle_(handle), stamp_(stamp), created_ns_(created_ns) {}

FileReader::FileReader(FileReader&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      stamp_(other.stamp_),
      created_ns_(other.created_ns_) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  std::swap(handle_, other.handle_);
  stamp_ = other.stamp_;
  created_ns_ = other.created_ns_;
  return *this;
}

OpenFolder::OpenFolder(std::intptr_t handle, NativePath path)
    : handle_(handle), path_(std::move(path)) {}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), path_(std::move(other.path_)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(path_, other.path_);
  return *this;
}

std::optional<FileStamp> stamp_beneath(const RootedPath& file, FileResult* why) {
  NativePath name;
  std::optional<OpenFolder> folder = open_folder_of(file, &name, why);
  if (!folder) return std::nullopt;
  return stamp_in(*folder, name, why);
}

}  // namespace brelvanto
