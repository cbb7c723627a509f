// MD5 through OpenSSL's EVP interface.
#include "search/md5.h"

#include <new>
#include <vector>

#include <openssl/evp.h>

namespace brelvanto {

struct Md5::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();

  State() {
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1) {
      EVP_MD_CTX_free(context);
      throw std::bad_alloc();
    }
  }
  State(const State& other) : context(EVP_MD_CTX_new()) {
    if (context == nullptr || EVP_MD_CTX_copy_ex(context, other.context) != 1) {
      EVP_MD_CTX_free(context);
      throw std::bad_alloc();
    }
  }
  State& operator=(const State&) = delete;
  ~State() { EVP_MD_CTX_free(context); }
};

Md5::Md5() : state_(std::make_unique<State>()) {}
Md5::Md5(const Md5& other) : state_(std::make_unique<State>(*other.state_)) {}
Md5& Md5::operator=(const Md5& other) {
  state_ = std::make_unique<State>(*other.state_);
  return *this;
}
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;
Md5::~Md5() = default;

void Md5::update(std::span<const std::byte> piece) {
  EVP_DigestUpdate(state_->context, piece.data(), piece.size());
}

std::string Md5::hex_digest() const {
  // Finishing consumes the context, so finish a copy and keep this one open.
  State done(*state_);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(done.context, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xf];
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
