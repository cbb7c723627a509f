// The MD5 compression function (RFC 1321) run on sixteen blocks at once, one
// in each 32-bit lane of the processor's vector registers. One message's
// MD5 is one long chain of dependent steps, which leaves most of a core
// idle; sixteen chains side by side fill it. One source file per kind of
// processor defines these: with AVX2 on x86-64, none elsewhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace brelvanto::md5_lanes {

constexpr std::size_t kLanes = 16;
constexpr std::size_t kBlock = 64;

// The four words A, B, C, D of each lane's MD5 state: `words[w][lane]`.
using States = std::array<std::array<std::uint32_t, kLanes>, 4>;

// Whether this processor can run `compress`.
bool available();

// Compresses `blocks[lane]`, 64 bytes each, into the state of each lane.
// Only to be called where `available()`.
void compress(States& states, const std::array<const std::byte*, kLanes>& blocks);

}  // namespace brelvanto::md5_lanes
