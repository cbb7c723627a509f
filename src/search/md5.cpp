// The fingerprint of a file: its bytes fed to MD5 piece by piece, so memory
// stays the same whatever the file's size.
#include "search/md5.h"

#include <vector>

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

std::string Md5::hex_digest() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : state_->digest()) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xf];
  }
  return text;
}

std::optional<std::string> md5(const TreePath& fname, std::size_t chunk_size,
                               FileResult* why) {
  FileResult ignored;
  if (why == nullptr) why = &ignored;
  std::optional<FileReader> file = FileReader::open(fname, why);
  if (!file) return std::nullopt;
  Md5 digest;
  std::vector<std::byte> piece(chunk_size);
  for (;;) {
    std::ptrdiff_t got = file->read(piece);
    if (got < 0) {
      *why = {FileFailure::other, "read error"};
      return std::nullopt;
    }
    if (got == 0) break;
    digest.update(std::span(piece).first(static_cast<std::size_t>(got)));
  }
  return digest.hex_digest();
}

}  // namespace brelvanto
