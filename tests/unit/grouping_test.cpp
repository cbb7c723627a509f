#include "search/grouping.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brelvanto {
namespace {

using Groups = std::vector<std::vector<std::size_t>>;

// Items are equal when their letters are.
Groups split(const std::string& letters) {
  return split_by_first(letters.size(), [&](std::size_t first, std::size_t other) {
    return letters[first] == letters[other];
  });
}

TEST(split_by_first, groups_follow_the_order_of_their_first_members) {
  struct Case {
    std::string letters;
    Groups groups;
  } cases[] = {
      {"", {}},
      {"a", {}},
      {"abc", {}},
      {"aaa", {{0, 1, 2}}},
      {"abab", {{0, 2}, {1, 3}}},
      {"baab", {{0, 3}, {1, 2}}},
      {"abcb", {{1, 3}}},
      {"aabbca", {{0, 1, 5}, {2, 3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.letters), c.groups) << c.letters;
}

TEST(split_by_first, a_relation_that_is_not_transitive_still_joins_by_first_only) {
  // 0 matches 1 and 2, but 1 and 2 do not match each other: both still join 0.
  Groups groups = split_by_first(3, [](std::size_t first, std::size_t) { return first == 0; });
  EXPECT_EQ(groups, (Groups{{0, 1, 2}}));
}

}  // namespace
}  // namespace brelvanto
