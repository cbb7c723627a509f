// MD5 through Windows' own CNG (BCrypt) hash objects. Where the provider
// cannot be opened, the computation fails to begin and the program's own MD5
// takes over (search/md5_blocks.h).
#include <windows.h>

#include <bcrypt.h>

#include "search/md5_state.h"

namespace brelvanto {
namespace {

// The MD5 provider, opened once; null when the system has none.
BCRYPT_ALG_HANDLE md5_algorithm() {
  static BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return handle;
  }();
  return algorithm;
}

BCRYPT_HASH_HANDLE hash(void* handle) { return static_cast<BCRYPT_HASH_HANDLE>(handle); }

}  // namespace

Md5::State::State() {
  BCRYPT_HASH_HANDLE created = nullptr;
  failed = md5_algorithm() == nullptr || !BCRYPT_SUCCESS(::BCryptCreateHash(
                                             md5_algorithm(), &created, nullptr, 0, nullptr, 0, 0));
  handle = created;
}

Md5::State::State(const State& other) {
  BCRYPT_HASH_HANDLE copy = nullptr;
  failed = other.failed ||
           !BCRYPT_SUCCESS(::BCryptDuplicateHash(hash(other.handle), &copy, nullptr, 0, 0));
  handle = copy;
}

Md5::State::~State() {
  if (handle != nullptr) ::BCryptDestroyHash(hash(handle));
}

void Md5::State::update(std::span<const std::byte> piece) {
  if (failed) return;
  failed = !BCRYPT_SUCCESS(
      ::BCryptHashData(hash(handle), reinterpret_cast<PUCHAR>(const_cast<std::byte*>(piece.data())),
                       static_cast<ULONG>(piece.size()), 0));
}

std::optional<std::array<unsigned char, 16>> Md5::State::digest() const {
  // Finishing consumes the hash, so finish a copy.
  State done(*this);
  std::array<unsigned char, 16> bytes{};
  if (done.failed || !BCRYPT_SUCCESS(::BCryptFinishHash(hash(done.handle), bytes.data(),
                                                        static_cast<ULONG>(bytes.size()), 0))) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace brelvanto
