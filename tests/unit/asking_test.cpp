/*
 * Runs ask() on string streams to pin down that the prompt is written unchanged and that the reply
 * is one line without its "\n" or "\r\n". Spaces, letter case and an extra "\r" must survive.
 */
#include "common/asking.h"

#include <sstream>

#include <gtest/gtest.h>

namespace brelvanto {
namespace {

TEST(asking, removes_only_the_line_terminator) {
  struct Case {
    const char* input;
    const char* reply;
  } cases[] = {
      {"y\n", "y"},
      {"y\r\n", "y"},
      {" y \n", " y "},
      {"Y\n", "Y"},
      {"\n", ""},
      {"yes\nmore\n", "yes"},
      {"no newline", "no newline"},
      {"", ""},
      {"a\r\r\n", "a\r"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(ask("prompt:", in, out), c.reply) << "input: " << c.input;
    EXPECT_EQ(out.str(), "prompt:");
  }
}

TEST(asking, end_of_input_gives_empty_replies_from_then_on) {
  // Shared by the three calls: the first uses up the input, the others must still write their
  // prompts.
  std::istringstream in("last");
  std::ostringstream out;
  EXPECT_EQ(ask("a", in, out), "last");
  EXPECT_EQ(ask("b", in, out), "");
  EXPECT_EQ(ask("c", in, out), "");
  EXPECT_EQ(out.str(), "abc");
}

}  // namespace
}  // namespace brelvanto
