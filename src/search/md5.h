// MD5 (RFC 1321), the fingerprint of a file's content.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/native_file.h"
#include "common/types.h"

namespace brelvanto {

class Md5Blocks;

// An MD5 computation fed piece by piece.
class Md5 {
 public:
  Md5();
  Md5(const Md5& other);
  Md5& operator=(const Md5& other);
  Md5(Md5&&) noexcept;
  Md5& operator=(Md5&&) noexcept;
  ~Md5();

  void update(std::span<const std::byte> piece);
  // The digest of everything fed so far, as 32 lower-case hex digits. The
  // platform's MD5 computes it where it can be had, else the program's own
  // (search/md5_blocks.h); empty only when the platform's failed after it
  // had begun.
  std::optional<std::string> hex_digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;  // the platform's, where it could begin
  std::unique_ptr<Md5Blocks> own_;
};

// How `md5_of_each` computes: the fastest way this processor has, or one
// message after another (so that tests can compare the two).
enum class Md5Way { fastest, one_at_a_time };

// The fingerprint of each of `contents`, as `Md5::hex_digest` gives it. Where
// the processor can, sixteen are computed side by side (search/md5_lanes.h);
// elsewhere each goes to the platform's MD5 in turn.
std::vector<std::optional<std::string>> md5_of_each(
    std::span<const std::span<const std::byte>> contents, Md5Way way = Md5Way::fastest);

// The fingerprint of the whole content of `fname`, read `chunk_size` bytes at
// a time. Fails when the file cannot be opened or read, or MD5 failed (as
// `other`, ENOSYS).
FileResult<std::string> md5(const RootedPath& fname, std::size_t chunk_size = 1024);

}  // namespace brelvanto
