// Splitting members into classes led by their first member: the split that
// makes a sorted entry's groups, each led by its oldest file, and the
// classes of equal content.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search/funnel.h"

namespace brelvanto {
namespace {

using Classes = std::vector<std::vector<std::size_t>>;

// The positions of `letters`, classed by letter.
Classes split(const std::string& letters) {
  std::vector<std::size_t> positions(letters.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  return funnel::split_equal<std::size_t>(positions, [&](std::size_t first, std::size_t other) {
    return letters[first] == letters[other];
  });
}

TEST(split_equal, classes_follow_the_order_of_their_first_members) {
  struct Case {
    std::string letters;
    Classes classes;
  } cases[] = {
      {"", {}},
      {"a", {{0}}},
      {"abc", {{0}, {1}, {2}}},
      {"aaa", {{0, 1, 2}}},
      {"abab", {{0, 2}, {1, 3}}},
      {"baab", {{0, 3}, {1, 2}}},
      {"abcb", {{0}, {1, 3}, {2}}},
      {"aabbca", {{0, 1, 5}, {2, 3}, {4}}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.letters), c.classes) << c.letters;
}

TEST(split_equal, a_relation_that_is_not_transitive_still_joins_by_first_only) {
  // 0 matches 1 and 2, but 1 and 2 do not match each other: both still join 0.
  std::vector<std::size_t> members = {0, 1, 2};
  Classes classes = funnel::split_equal<std::size_t>(
      members, [](std::size_t first, std::size_t) { return first == 0; });
  EXPECT_EQ(classes, (Classes{{0, 1, 2}}));
}

}  // namespace
}  // namespace brelvanto
