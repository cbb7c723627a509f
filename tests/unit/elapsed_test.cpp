/*
 * Checks the text made of a number of seconds, from zero to hours of five digits.
 */
#include <gtest/gtest.h>

#include "dialogue/dialogue.h"

namespace brelvanto {
namespace {

TEST(format_elapsed, truncates_each_field_and_widens_hours) {
  // 3725.9 is 1 h, 2 min and 5.9 s, and the fraction is dropped, not rounded.
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},      {0.999, "00:00:00"},         {59.99, "00:00:59"},
      {60, "00:01:00"},     {3599.999, "00:59:59"},      {3600, "01:00:00"},
      {3725.9, "01:02:05"}, {100 * 3600.0, "100:00:00"}, {12345 * 3600.0 + 61.5, "12345:01:01"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_elapsed(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace brelvanto
