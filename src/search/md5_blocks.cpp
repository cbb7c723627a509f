// The steps of RFC 1321, section 3.4, one block at a time.
#include "search/md5_blocks.h"

#include <algorithm>
#include <bit>

namespace brelvanto {
namespace {

using namespace md5_tables;

void compress(std::array<std::uint32_t, 4>& state, const std::byte* block) {
  std::array<std::uint32_t, 16> words{};
  for (std::size_t j = 0; j < words.size(); ++j) {
    for (std::size_t k = 0; k < 4; ++k) {
      // Assembled by shifts, low byte first, so the host's byte order doesn't matter: bytes 01 02
      // 00 00 give 0x0201.
      words[j] |= std::to_integer<std::uint32_t>(block[4 * j + k]) << (8 * k);
    }
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f = 0;
    switch (i / 16) {
      case 0:
        // Picks the bit of c where b has a one and that of d where it has a zero.
        f = d ^ (b & (c ^ d));
        break;
      case 1:
        f = c ^ (d & (b ^ c));
        break;
      case 2:
        f = b ^ c ^ d;
        break;
      default:
        f = c ^ (b | ~d);
        break;
    }
    // Must be taken before the four words shift places below, since it needs the old a.
    std::uint32_t sum = a + f + kK[i] + words[word_of_step(i)];
    a = d;
    d = c;
    c = b;
    b += std::rotl(sum, kShift[i / 16][i % 4]);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md5Blocks::update(std::span<const std::byte> piece) {
  // `length_` doubles as the fill mark of `pending_`: after 70 bytes, 6 are waiting there.
  std::size_t filled = length_ % 64;
  length_ += piece.size();
  if (filled > 0) {
    std::size_t taken = std::min(piece.size(), 64 - filled);
    std::copy_n(piece.begin(), taken, pending_.begin() + filled);
    piece = piece.subspan(taken);
    // Still short of a block, so the bytes wait; compressing now would mix in stale ones.
    if (filled + taken < 64) return;
    compress(state_, pending_.data());
  }
  for (; piece.size() >= 64; piece = piece.subspan(64)) compress(state_, piece.data());
  // Fewer than 64 bytes remain, and `pending_` is free by now, its earlier content already
  // compressed.
  std::copy(piece.begin(), piece.end(), pending_.begin());
}

std::array<unsigned char, 16> Md5Blocks::digest() const {
  // The padding (sections 3.1 and 3.2): a one bit, zeros up to 8 bytes short
  // of a block's end, and the length in bits.
  Md5Blocks done = *this;
  std::uint64_t bits = length_ * 8;
  std::array<std::byte, 72> padding{};
  padding[0] = std::byte{0x80};
  // With 3 bytes pending, 52 zeros make 3 + 1 + 52 + 8 = 64; with 56, 63 zeros run into a second
  // block, the most `padding` must hold.
  std::size_t zeros = (55 - length_ % 64 + 64) % 64;
  for (std::size_t i = 0; i < 8; ++i)
    padding[1 + zeros + i] = static_cast<std::byte>(bits >> (8 * i));
  // Ends exactly on a block boundary, so `done` has nothing pending and its state is final.
  done.update(std::span(padding.data(), 1 + zeros + 8));
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<unsigned char>(done.state_[i / 4] >> (8 * (i % 4)));
  }
  return bytes;
}

}  // namespace brelvanto
