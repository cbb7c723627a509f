// MD5 through OpenSSL's EVP interface. An OpenSSL configured without MD5 (a
// FIPS-only system) fails to start the computation: the digest is then
// empty, and the file takes no further part.
#include <openssl/evp.h>

#include "search/md5_state.h"

namespace brelvanto {
namespace {

EVP_MD_CTX* context(void* handle) { return static_cast<EVP_MD_CTX*>(handle); }

}  // namespace

Md5::State::State() : handle(EVP_MD_CTX_new()) {
  failed = handle == nullptr || EVP_DigestInit_ex(context(handle), EVP_md5(), nullptr) != 1;
}

Md5::State::State(const State& other) : handle(EVP_MD_CTX_new()) {
  failed = other.failed || handle == nullptr ||
           EVP_MD_CTX_copy_ex(context(handle), context(other.handle)) != 1;
}

Md5::State::~State() { EVP_MD_CTX_free(context(handle)); }

void Md5::State::update(std::span<const std::byte> piece) {
  if (failed) return;
  failed = EVP_DigestUpdate(context(handle), piece.data(), piece.size()) != 1;
}

std::optional<std::array<unsigned char, 16>> Md5::State::digest() const {
  // Finishing consumes the context, so finish a copy.
  State done(*this);
  std::array<unsigned char, 16> bytes{};
  unsigned int length = 0;
  if (done.failed || EVP_DigestFinal_ex(context(done.handle), bytes.data(), &length) != 1 ||
      length != bytes.size()) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace brelvanto
