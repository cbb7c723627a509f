// The texts shown on the terminal beside the program's output: numbers,
// sizes, the guess at a mistyped folder and its hint on either system, and
// cutting progress to the width.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "terminal/terminal_text.h"

namespace brelvanto {
namespace {

TEST(with_separators, groups_digits_by_three) {
  struct Case {
    std::uint64_t number;
    const char* text;
  };
  for (const Case& c :
       {Case{0, "0"}, Case{999, "999"}, Case{1000, "1,000"}, Case{25991, "25,991"},
        Case{1234567, "1,234,567"}, Case{18446744073709551615u, "18,446,744,073,709,551,615"}}) {
    EXPECT_EQ(with_separators(c.number), c.text) << c.number;
  }
}

TEST(human_size, uses_the_largest_unit_below_the_size_with_one_decimal) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  for (const Case& c :
       {Case{0, "0 字节"}, Case{1023, "1023 字节"}, Case{1024, "1.0 KB"}, Case{14010, "13.7 KB"},
        Case{1048524, "1023.9 KB"}, Case{1048525, "1.0 MB"},  // not "1024.0 KB"
        Case{5u << 20, "5.0 MB"}, Case{3435973837, "3.2 GB"}, Case{1ull << 40, "1.0 TB"},
        Case{5ull << 50, "5.0 PB"}, Case{18446744073709551615u, "16384.0 PB"}}) {
    EXPECT_EQ(human_size(c.bytes), c.text) << c.bytes;
  }
}

TEST(meant_folder, undoes_what_a_shell_would_have_undone) {
  struct Case {
    const char* typed;
    std::optional<std::string> meant;
  };
  const Case cases[] = {
      {"/data/photos", std::nullopt},  // nothing to undo
      {"'/data/photos'", "/data/photos"},
      {"\"D:\\照片\"", "D:\\照片"},  // Explorer's "Copy as path"
      {"/data/photos ", "/data/photos"},
      {"  \"/data/photos\" ", "/data/photos"},
      {"~", "/home/li"},
      {"~/photos", "/home/li/photos"},
      {"~\\photos", "/home/li\\photos"},
      {"'~/photos'", "/home/li/photos"},
      {"~li/photos", std::nullopt},  // another user's home: no guess
      {"/data/~", std::nullopt},
      {"'/data/photos\"", std::nullopt},  // quotes that do not pair
      {"''", std::nullopt},
      {" ", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(meant_folder(c.typed, "/home/li", PathHabits::unix_shell), c.meant) << c.typed;
  }
  EXPECT_EQ(meant_folder("~/photos", "", PathHabits::unix_shell), std::nullopt);  // no home known
}

TEST(meant_folder, on_windows_undoes_the_quotes_and_spaces_and_leaves_a_tilde) {
  struct Case {
    const char* typed;
    std::optional<std::string> meant;
  };
  const Case cases[] = {
      {"D:\\照片", std::nullopt},
      {"\"D:\\照片\"", "D:\\照片"},  // "Copy as path", and a file dropped on the window
      {" \"D:\\My Photos\" ", "D:\\My Photos"},
      {"D:\\照片 ", "D:\\照片"},
      {"'D:\\照片'", "D:\\照片"},
      {"~", std::nullopt},  // neither cmd nor Explorer knows a "~"
      {"~\\photos", std::nullopt},
      {"\"~\\photos\"", "~\\photos"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(meant_folder(c.typed, "C:\\Users\\li", PathHabits::windows), c.meant) << c.typed;
  }
}

TEST(unusable_root_text, suggests_the_path_as_this_system_s_users_type_it) {
  struct Case {
    PathHabits habits;
    const char* shown_typed;
    std::optional<std::string> meant;
    const char* text;
  };
  const Case cases[] = {
      {PathHabits::unix_shell, "'/data/photos'", std::nullopt,
       "提示: '/data/photos' 无法作为目录打开"},
      {PathHabits::unix_shell, "'~/photos'", "/home/li/photos",
       "提示: '~/photos' 无法作为目录打开 (这里不展开 ~, 引号和首尾的空格都算作名字的一部分); "
       "下次运行时请输入引号里的路径: '/home/li/photos'"},
      {PathHabits::windows, "'D:\\\\照片'", std::nullopt, "提示: 'D:\\\\照片' 无法作为目录打开"},
      // As typed: one backslash each, no quotes, the spaces inside as they are.
      {PathHabits::windows, "'\"D:\\\\照片\"'", "D:\\照片",
       "提示: '\"D:\\\\照片\"' 无法作为目录打开 (引号和首尾的空格都算作名字的一部分); "
       "下次运行时请输入: D:\\照片"},
      {PathHabits::windows, "\"D:\\\\Li's Photos \"", "D:\\Li's Photos",
       "提示: \"D:\\\\Li's Photos \" 无法作为目录打开 (引号和首尾的空格都算作名字的一部分); "
       "下次运行时请输入: D:\\Li's Photos"},
      // A character that cannot be shown as itself: the quoted form, escapes and all.
      {PathHabits::windows, "'\"D:\\\\a\\u200bb\"'", "D:\\a\u200bb",
       "提示: '\"D:\\\\a\\u200bb\"' 无法作为目录打开 (引号和首尾的空格都算作名字的一部分); "
       "下次运行时请输入引号里的路径: 'D:\\\\a\\u200bb'"},
      {PathHabits::windows, "'\"D:\\\\a \"'", "D:\\a ",  // a space at the end
       "提示: '\"D:\\\\a \"' 无法作为目录打开 (引号和首尾的空格都算作名字的一部分); "
       "下次运行时请输入引号里的路径: 'D:\\\\a '"},
      {PathHabits::windows, "'\"D:\\\\a\\tb\"'", "D:\\a\tb",
       "提示: '\"D:\\\\a\\tb\"' 无法作为目录打开 (引号和首尾的空格都算作名字的一部分); "
       "下次运行时请输入引号里的路径: 'D:\\\\a\\tb'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unusable_root_text(c.shown_typed, c.meant, c.habits), c.text) << c.shown_typed;
  }
}

TEST(fit_pieces, keeps_the_whole_pieces_from_the_start_that_fit) {
  // 10 + 14 + 19 columns: each Chinese character takes two.
  const ProgressText comparing = {"正在比较: ", "10 / 10 个文件", ", 17.6 KB / 17.6 KB"};
  struct Case {
    ProgressText text;
    int columns;
    const char* fitted;
  };
  const Case cases[] = {
      {comparing, 100, "正在比较: 10 / 10 个文件, 17.6 KB / 17.6 KB"},
      {comparing, 43, "正在比较: 10 / 10 个文件, 17.6 KB / 17.6 KB"},
      {comparing, 42, "正在比较: 10 / 10 个文件"},  // not "…, 17.6 KB / 17."
      {comparing, 24, "正在比较: 10 / 10 个文件"},
      {comparing, 23, "正在比较: "},                // not "…10 / 10 个文"
      {comparing, 9, ""},                           // not even the first piece
      {{"e\xcc\x81", "tude"}, 5, "e\xcc\x81tude"},  // a combining accent takes no column
      {{"a\xff", "b"}, 2, "a\xff"},                 // a byte that is not UTF-8 takes one column
      {{}, 10, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_pieces(c.text, c.columns), c.fitted) << c.fitted << " in " << c.columns;
  }
}

}  // namespace
}  // namespace brelvanto
