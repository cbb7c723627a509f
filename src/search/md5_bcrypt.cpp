// MD5 through Windows' own CNG (BCrypt) hash objects.
#include <windows.h>
#include <bcrypt.h>

#include <new>

#include "search/md5_state.h"

namespace brelvanto {
namespace {

BCRYPT_ALG_HANDLE md5_algorithm() {
  static BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
      throw std::bad_alloc();
    }
    return handle;
  }();
  return algorithm;
}

BCRYPT_HASH_HANDLE hash(void* handle) { return static_cast<BCRYPT_HASH_HANDLE>(handle); }

}  // namespace

Md5::State::State() {
  BCRYPT_HASH_HANDLE created = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(md5_algorithm(), &created, nullptr, 0, nullptr, 0, 0))) {
    throw std::bad_alloc();
  }
  handle = created;
}

Md5::State::State(const State& other) {
  BCRYPT_HASH_HANDLE copy = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptDuplicateHash(hash(other.handle), &copy, nullptr, 0, 0))) {
    throw std::bad_alloc();
  }
  handle = copy;
}

Md5::State::~State() { ::BCryptDestroyHash(hash(handle)); }

void Md5::State::update(std::span<const std::byte> piece) {
  ::BCryptHashData(hash(handle), reinterpret_cast<PUCHAR>(const_cast<std::byte*>(piece.data())),
                   static_cast<ULONG>(piece.size()), 0);
}

std::array<unsigned char, 16> Md5::State::digest() const {
  // Finishing consumes the hash, so finish a copy.
  State done(*this);
  std::array<unsigned char, 16> bytes{};
  ::BCryptFinishHash(hash(done.handle), bytes.data(), static_cast<ULONG>(bytes.size()), 0);
  return bytes;
}

}  // namespace brelvanto
