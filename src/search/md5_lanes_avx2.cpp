// Sixteen MD5 compressions at once with AVX2, for x86-64 processors that have
// it (checked at run time: the program itself is built for any x86-64). The
// 64 steps of RFC 1321, section 3.4, are written out through templates, so
// that every shift and index is a constant; the words of each eight blocks
// are transposed so that vector j holds word j of eight lanes' blocks.
#include <immintrin.h>

#include "search/md5_blocks.h"
#include "search/md5_lanes.h"

#define BRELVANTO_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace brelvanto::md5_lanes {
namespace {

using namespace md5_tables;

// Two groups of eight lanes, taken through each step together: the step's
// chain of dependent operations is long, and two independent chains keep the
// processor's vector units busy while each waits on its own.
struct Pair {
  __m256i x, y;
};

BRELVANTO_AVX2 Pair operator+(Pair p, Pair q) {
  return {_mm256_add_epi32(p.x, q.x), _mm256_add_epi32(p.y, q.y)};
}
BRELVANTO_AVX2 Pair operator^(Pair p, Pair q) {
  return {_mm256_xor_si256(p.x, q.x), _mm256_xor_si256(p.y, q.y)};
}
BRELVANTO_AVX2 Pair operator&(Pair p, Pair q) {
  return {_mm256_and_si256(p.x, q.x), _mm256_and_si256(p.y, q.y)};
}
BRELVANTO_AVX2 Pair operator|(Pair p, Pair q) {
  return {_mm256_or_si256(p.x, q.x), _mm256_or_si256(p.y, q.y)};
}
BRELVANTO_AVX2 Pair all(std::uint32_t value) {
  __m256i v = _mm256_set1_epi32(static_cast<int>(value));
  return {v, v};
}
template <int S>
BRELVANTO_AVX2 Pair rotate_left(Pair p) {
  return {_mm256_or_si256(_mm256_slli_epi32(p.x, S), _mm256_srli_epi32(p.x, 32 - S)),
          _mm256_or_si256(_mm256_slli_epi32(p.y, S), _mm256_srli_epi32(p.y, 32 - S))};
}

// a = b + ((a + f(b, c, d) + K[i] + M[g]) <<< s), the round's function f.
template <int I>
BRELVANTO_AVX2 void step(Pair& a, Pair b, Pair c, Pair d, const Pair* words) {
  Pair f;
  if constexpr (I < 16) {
    f = d ^ (b & (c ^ d));
  } else if constexpr (I < 32) {
    f = c ^ (d & (b ^ c));
  } else if constexpr (I < 48) {
    f = b ^ c ^ d;
  } else {
    f = c ^ (b | (d ^ all(0xffffffff)));
  }
  a = b + rotate_left<kShift[I / 16][I % 4]>((a + f) + (all(kK[I]) + words[word_of_step(I)]));
}

template <int I>
BRELVANTO_AVX2 void four_steps(Pair& a, Pair& b, Pair& c, Pair& d, const Pair* words) {
  step<I>(a, b, c, d, words);
  step<I + 1>(d, a, b, c, words);
  step<I + 2>(c, d, a, b, words);
  step<I + 3>(b, c, d, a, words);
}

// Words [first, first + 8) of the blocks of lanes [lane, lane + 8), word j
// into `out[j]`.
BRELVANTO_AVX2 void transpose(const std::byte* const* blocks, int first, __m256i* out) {
  __m256i r[8];
  for (std::size_t k = 0; k < 8; ++k) {
    r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[k]) + first / 8);
  }
  __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  // u_k holds word k (low half) and word k + 4 (high half) of four lanes.
  __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  out[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  out[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  out[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  out[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  out[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  out[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  out[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  out[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

BRELVANTO_AVX2 Pair load(const std::array<std::uint32_t, kLanes>& word) {
  const auto* at = reinterpret_cast<const __m256i*>(word.data());
  return {_mm256_loadu_si256(at), _mm256_loadu_si256(at + 1)};
}

BRELVANTO_AVX2 void store(Pair value, std::array<std::uint32_t, kLanes>& word) {
  auto* at = reinterpret_cast<__m256i*>(word.data());
  _mm256_storeu_si256(at, value.x);
  _mm256_storeu_si256(at + 1, value.y);
}

}  // namespace

bool available() { return __builtin_cpu_supports("avx2"); }

__attribute__((target("avx2"))) void compress(States& states,
                                              const std::array<const std::byte*, kLanes>& blocks) {
  static_assert(kLanes == 16);
  __m256i low[16], high[16];
  transpose(blocks.data(), 0, low);
  transpose(blocks.data(), 8, low + 8);
  transpose(blocks.data() + 8, 0, high);
  transpose(blocks.data() + 8, 8, high + 8);
  Pair words[16];
  for (std::size_t j = 0; j < 16; ++j) words[j] = {low[j], high[j]};
  Pair a = load(states[0]), b = load(states[1]), c = load(states[2]), d = load(states[3]);
  four_steps<0>(a, b, c, d, words);
  four_steps<4>(a, b, c, d, words);
  four_steps<8>(a, b, c, d, words);
  four_steps<12>(a, b, c, d, words);
  four_steps<16>(a, b, c, d, words);
  four_steps<20>(a, b, c, d, words);
  four_steps<24>(a, b, c, d, words);
  four_steps<28>(a, b, c, d, words);
  four_steps<32>(a, b, c, d, words);
  four_steps<36>(a, b, c, d, words);
  four_steps<40>(a, b, c, d, words);
  four_steps<44>(a, b, c, d, words);
  four_steps<48>(a, b, c, d, words);
  four_steps<52>(a, b, c, d, words);
  four_steps<56>(a, b, c, d, words);
  four_steps<60>(a, b, c, d, words);
  store(a + load(states[0]), states[0]);
  store(b + load(states[1]), states[1]);
  store(c + load(states[2]), states[2]);
  store(d + load(states[3]), states[3]);
}

}  // namespace brelvanto::md5_lanes
