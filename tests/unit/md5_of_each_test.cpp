// The MD5 of many contents at once, side by side in vector lanes and one
// after another, against published vectors and each other.
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "md5_vectors.h"
#include "search/md5.h"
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

}  // namespace
}  // namespace brelvanto
