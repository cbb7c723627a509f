// The fingerprint of a file: its bytes fed to MD5 piece by piece, so memory
// stays the same whatever the file's size.
#include "search/md5.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/text.h"
#include "search/md5_state.h"

namespace brelvanto {

Md5::Md5() : state_(std::make_unique<State>()) {}
Md5::Md5(const Md5& other) : state_(std::make_unique<State>(*other.state_)) {}
Md5& Md5::operator=(const Md5& other) {
  state_ = std::make_unique<State>(*other.state_);
  return *this;
}
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;
Md5::~Md5() = default;

void Md5::update(std::span<const std::byte> piece) { state_->update(piece); }

std::optional<std::string> Md5::hex_digest() const {
  std::optional<std::array<unsigned char, 16>> bytes = state_->digest();
  if (!bytes) return std::nullopt;
  std::string text;
  for (unsigned char byte : *bytes) append_hex(byte, 2, &text);
  return text;
}

FileResult<std::string> md5(const RootedPath& fname, std::size_t chunk_size) {
  FileResult<FileReader> file = FileReader::open(fname);
  if (!file) return std::unexpected(file.error());
  // Never more buffer than the file needs, and none of it cleared first.
  std::size_t length = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(file->stamp().size, 1, std::max<std::size_t>(chunk_size, 1)));
  std::unique_ptr<std::byte[]> piece = std::make_unique_for_overwrite<std::byte[]>(length);
  Md5 digest;
  for (;;) {
    FileResult<std::size_t> got = file->read(std::span(piece.get(), length));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    digest.update(std::span(piece.get(), *got));
  }
  std::optional<std::string> hex = digest.hex_digest();
  if (!hex) return file_failed(FileFailure::other, ENOSYS);
  return *hex;
}

}  // namespace brelvanto
