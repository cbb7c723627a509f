// The platform's MD5 computation, behind the Md5 class: one source file per
// platform defines these members. A provider that cannot begin sets `failed`
// at once, and Md5 then computes its own; one that fails later leaves the
// digest empty. Nothing throws.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "search/md5.h"

namespace brelvanto {

struct Md5::State {
  State();
  State(const State& other);
  State& operator=(const State&) = delete;
  ~State();

  void update(std::span<const std::byte> piece);
  // The digest of what was fed so far, the computation staying open; empty
  // when the provider failed at any point.
  std::optional<std::array<unsigned char, 16>> digest() const;

  void* handle = nullptr;
  bool failed = false;
};

}  // namespace brelvanto
