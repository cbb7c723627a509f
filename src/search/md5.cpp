// The fingerprint of a file: its bytes fed to MD5 piece by piece, so memory
// stays the same whatever the file's size. And the fingerprints of many
// contents held in memory, taken side by side where the processor can.
#include "search/md5.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/text.h"
#include "search/md5_blocks.h"
#include "search/md5_lanes.h"
#include "search/md5_state.h"

namespace brelvanto {
namespace {

std::string hex_of(const std::array<unsigned char, 16>& bytes) {
  std::string text;
  for (unsigned char byte : bytes) append_hex(byte, 2, &text);
  return text;
}

}  // namespace

Md5::Md5() : state_(std::make_unique<State>()) {
  // Where the platform's MD5 cannot be had, the program's own takes over.
  if (state_->failed) {
    state_.reset();
    own_ = std::make_unique<Md5Blocks>();
  }
}
Md5::Md5(const Md5& other) { *this = other; }
Md5& Md5::operator=(const Md5& other) {
  if (this == &other) return *this;
  state_ = other.state_ ? std::make_unique<State>(*other.state_) : nullptr;
  own_ = other.own_ ? std::make_unique<Md5Blocks>(*other.own_) : nullptr;
  return *this;
}
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;
Md5::~Md5() = default;

void Md5::update(std::span<const std::byte> piece) {
  if (own_) {
    own_->update(piece);
  } else {
    state_->update(piece);
  }
}

std::optional<std::string> Md5::hex_digest() const {
  if (own_) return hex_of(own_->digest());
  std::optional<std::array<unsigned char, 16>> bytes = state_->digest();
  if (!bytes) return std::nullopt;
  return hex_of(*bytes);
}

namespace {

using md5_lanes::kBlock;
using md5_lanes::kLanes;

// One message on its way through a lane: its whole blocks read in place,
// then the one or two blocks of its padding (RFC 1321, sections 3.1 and 3.2)
// from a buffer of the lane's own.
struct Lane {
  std::size_t message = 0;
  const std::byte* data = nullptr;
  std::size_t whole_blocks = 0;
  std::size_t blocks = 0;  // with the padding's
  std::size_t next = 0;
  std::array<std::byte, 2 * kBlock> tail{};

  void start(std::size_t index, std::span<const std::byte> content) {
    message = index;
    data = content.data();
    whole_blocks = content.size() / kBlock;
    next = 0;
    std::size_t rest = content.size() % kBlock;
    std::size_t tail_blocks = rest < kBlock - 8 ? 1 : 2;
    blocks = whole_blocks + tail_blocks;
    tail.fill(std::byte{0});
    if (rest > 0) std::memcpy(tail.data(), data + whole_blocks * kBlock, rest);
    tail[rest] = std::byte{0x80};
    std::uint64_t bits = static_cast<std::uint64_t>(content.size()) * 8;
    std::byte* length = tail.data() + tail_blocks * kBlock - 8;
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::byte>(bits >> (8 * i));
  }

  const std::byte* block() const {
    return next < whole_blocks ? data + next * kBlock
                               : tail.data() + (next - whole_blocks) * kBlock;
  }
};

// As many messages at a time as there are lanes, each lane taking the next
// as soon as its own is done; lanes left without one compress a block of
// zeros.
std::vector<std::optional<std::string>> side_by_side(
    std::span<const std::span<const std::byte>> contents) {
  std::vector<std::optional<std::string>> digests(contents.size());
  md5_lanes::States states{};
  std::array<Lane, kLanes> lanes;
  std::array<bool, kLanes> busy{};
  static constexpr std::array<std::byte, kBlock> kZeros{};
  std::size_t next_message = 0;
  auto take_next = [&](std::size_t lane) {
    busy[lane] = next_message < contents.size();
    if (!busy[lane]) return;
    lanes[lane].start(next_message, contents[next_message]);
    ++next_message;
    for (std::size_t w = 0; w < 4; ++w) states[w][lane] = md5_tables::kInitialState[w];
  };
  for (std::size_t lane = 0; lane < kLanes; ++lane) take_next(lane);
  while (std::find(busy.begin(), busy.end(), true) != busy.end()) {
    std::array<const std::byte*, kLanes> blocks{};
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      blocks[lane] = busy[lane] ? lanes[lane].block() : kZeros.data();
    }
    md5_lanes::compress(states, blocks);
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      if (!busy[lane] || ++lanes[lane].next < lanes[lane].blocks) continue;
      std::array<unsigned char, 16> bytes{};
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(states[i / 4][lane] >> (8 * (i % 4)));
      }
      digests[lanes[lane].message] = hex_of(bytes);
      take_next(lane);
    }
  }
  return digests;
}

}  // namespace

std::vector<std::optional<std::string>> md5_of_each(
    std::span<const std::span<const std::byte>> contents, Md5Way way) {
  if (way == Md5Way::fastest && md5_lanes::available()) return side_by_side(contents);
  std::vector<std::optional<std::string>> digests;
  digests.reserve(contents.size());
  for (std::span<const std::byte> content : contents) {
    Md5 digest;
    digest.update(content);
    digests.push_back(digest.hex_digest());
  }
  return digests;
}

FileResult<std::string> md5(const RootedPath& fname, std::size_t chunk_size) {
  FileResult<FileReader> file = FileReader::open(fname);
  if (!file) return std::unexpected(file.error());
  // Never more buffer than the file needs, and none of it cleared first.
  std::size_t length = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(file->stamp().size, 1, std::max<std::size_t>(chunk_size, 1)));
  std::unique_ptr<std::byte[]> piece = std::make_unique_for_overwrite<std::byte[]>(length);
  Md5 digest;
  for (;;) {
    FileResult<std::size_t> got = file->read(std::span(piece.get(), length));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    digest.update(std::span(piece.get(), *got));
  }
  std::optional<std::string> hex = digest.hex_digest();
  if (!hex) return file_failed(FileFailure::other, ENOSYS);
  return *hex;
}

}  // namespace brelvanto
