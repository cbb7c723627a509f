// MD5 through OpenSSL's EVP interface, its library loaded the first time an
// MD5 is taken: most passes take none (a size with one class of copies needs
// no fingerprint, and contents in memory are fingerprinted side by side by
// md5_lanes), and reading libcrypto from a cold disk is a large part of the
// program's start. Where the library cannot be loaded, or OpenSSL refuses
// MD5 (a FIPS-only system), the computation fails to begin and the
// program's own MD5 takes over (search/md5_blocks.h).
#include <dlfcn.h>
#include <openssl/evp.h>

#include "search/md5_state.h"

namespace brelvanto {
namespace {

// The functions of libcrypto this file uses, found once.
struct Crypto {
  decltype(&EVP_MD_CTX_new) ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) ctx_free = nullptr;
  decltype(&EVP_MD_CTX_copy_ex) ctx_copy = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  EVP_MD* md5 = nullptr;  // fetched once, through EVP_MD_fetch

  bool ready() const { return md5 != nullptr; }
};

template <typename Function>
bool find(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(::dlsym(library, name));
  return *function != nullptr;
}

const Crypto& crypto() {
  static const Crypto loaded = [] {
    Crypto c;
    void* library = ::dlopen(BRELVANTO_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return c;
    decltype(&EVP_MD_fetch) fetch = nullptr;
    if (find(library, "EVP_MD_CTX_new", &c.ctx_new) &&
        find(library, "EVP_MD_CTX_free", &c.ctx_free) &&
        find(library, "EVP_MD_CTX_copy_ex", &c.ctx_copy) && find(library, "EVP_MD_fetch", &fetch) &&
        find(library, "EVP_DigestInit_ex", &c.init) &&
        find(library, "EVP_DigestUpdate", &c.update) &&
        find(library, "EVP_DigestFinal_ex", &c.final)) {
      c.md5 = fetch(nullptr, "MD5", nullptr);
    }
    return c;
  }();
  return loaded;
}

EVP_MD_CTX* context(void* handle) { return static_cast<EVP_MD_CTX*>(handle); }

}  // namespace

Md5::State::State() {
  const Crypto& c = crypto();
  if (c.ready()) handle = c.ctx_new();
  failed = handle == nullptr || c.init(context(handle), c.md5, nullptr) != 1;
}

Md5::State::State(const State& other) {
  const Crypto& c = crypto();
  if (c.ready() && !other.failed) handle = c.ctx_new();
  failed = handle == nullptr || c.ctx_copy(context(handle), context(other.handle)) != 1;
}

Md5::State::~State() {
  if (handle != nullptr) crypto().ctx_free(context(handle));
}

void Md5::State::update(std::span<const std::byte> piece) {
  if (failed) return;
  failed = crypto().update(context(handle), piece.data(), piece.size()) != 1;
}

std::optional<std::array<unsigned char, 16>> Md5::State::digest() const {
  // Finishing consumes the context, so finish a copy.
  State done(*this);
  std::array<unsigned char, 16> bytes{};
  unsigned int length = 0;
  if (done.failed || crypto().final(context(done.handle), bytes.data(), &length) != 1 ||
      length != bytes.size()) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace brelvanto
