// The MD5 computations the program has besides the platform's: many
// contents at once, side by side in vector lanes, and its own one block after
// another; against published vectors, each other and the platform's.
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "md5_vectors.h"
#include "platform/text.h"
#include "search/md5.h"
#include "search/md5_blocks.h"
#include "search/md5_lanes.h"

namespace brelvanto {
namespace {

using testing::kRfc1321;
using testing::Md5Vector;

std::vector<std::span<const std::byte>> spans_of(const std::vector<std::string>& messages) {
  std::vector<std::span<const std::byte>> spans;
  for (const std::string& m : messages) spans.push_back(std::as_bytes(std::span(m)));
  return spans;
}

TEST(md5_of_each, matches_the_rfc_1321_suite_either_way) {
  std::vector<std::string> messages;
  for (const Md5Vector& v : kRfc1321) messages.push_back(v.message);
  for (Md5Way way : {Md5Way::fastest, Md5Way::one_at_a_time}) {
    std::vector<std::optional<std::string>> digests = md5_of_each(spans_of(messages), way);
    ASSERT_EQ(digests.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(digests[i], kRfc1321[i].digest) << messages[i];
    }
  }
  EXPECT_TRUE(md5_of_each({}).empty());
}

// Every length around the padding's edges (55, 56, 63, 64 bytes and their
// like a few blocks on), then lengths drawn at random, in one call: the lanes
// then finish at different blocks and take up the next message at once, and
// the last call leaves lanes without one.
TEST(md5_of_each, side_by_side_equals_one_after_another_for_any_length) {
  if (!md5_lanes::available()) GTEST_SKIP() << "this processor has no lanes for MD5";
  std::mt19937 random(22);
  std::vector<std::string> messages;
  auto random_message = [&](std::size_t length) {
    std::string m(length, '\0');
    for (char& c : m) c = static_cast<char>(random());
    return m;
  };
  for (std::size_t length = 0; length <= 300; ++length) messages.push_back(random_message(length));
  for (int i = 0; i < 101; ++i) messages.push_back(random_message(random() % 40'000));
  std::vector<std::optional<std::string>> side_by_side =
      md5_of_each(spans_of(messages), Md5Way::fastest);
  std::vector<std::optional<std::string>> one_by_one =
      md5_of_each(spans_of(messages), Md5Way::one_at_a_time);
  ASSERT_EQ(side_by_side.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    ASSERT_TRUE(one_by_one[i]);
    EXPECT_EQ(side_by_side[i], one_by_one[i])
        << "message " << i << " of " << messages[i].size() << " bytes";
  }
}

std::string hex_of(const std::array<unsigned char, 16>& bytes) {
  std::string text;
  for (unsigned char byte : bytes) append_hex(byte, 2, &text);
  return text;
}

// The program's own MD5, for where the platform's cannot be had: the
// published vectors whole and fed a byte at a time, a million bytes in
// pieces that straddle the blocks, and random lengths against the platform's.
TEST(md5_blocks, matches_the_published_vectors_and_the_platforms_md5) {
  for (const Md5Vector& v : kRfc1321) {
    Md5Blocks whole, bytewise;
    whole.update(std::as_bytes(std::span(v.message)));
    for (char c : v.message) bytewise.update(std::as_bytes(std::span(&c, 1)));
    EXPECT_EQ(hex_of(whole.digest()), v.digest) << v.message;
    EXPECT_EQ(hex_of(bytewise.digest()), v.digest) << v.message;
  }
  std::string million(1'000'000, 'a');
  Md5Blocks pieces;
  for (std::size_t at = 0; at < million.size(); at += 1000 + 7) {
    pieces.update(std::as_bytes(
        std::span(million).subspan(at, std::min<std::size_t>(1007, million.size() - at))));
  }
  EXPECT_EQ(hex_of(pieces.digest()), "7707d6ae4e027c70eea2a935c2296f21");
  // Taking the digest leaves the computation open for more.
  Md5Blocks open;
  open.update(std::as_bytes(std::span(kRfc1321[1].message)));
  (void)open.digest();
  const std::string rest = "bc";
  open.update(std::as_bytes(std::span(rest)));
  EXPECT_EQ(hex_of(open.digest()), kRfc1321[2].digest);

  std::mt19937 random(1321);
  for (int i = 0; i < 200; ++i) {
    std::string m(i < 130 ? i : random() % 70'000, '\0');
    for (char& c : m) c = static_cast<char>(random());
    Md5Blocks own;
    own.update(std::as_bytes(std::span(m)));
    Md5 platform;
    platform.update(std::as_bytes(std::span(m)));
    EXPECT_EQ(hex_of(own.digest()), platform.hex_digest()) << m.size() << " bytes";
  }
}

}  // namespace
}  // namespace brelvanto
