/*
 * Builds the Chinese sentences and progress lines that other code puts on the terminal; nothing
 * here writes or keeps state, so each text follows from its arguments and the platform's defaults.
 * Progress builders return pieces, which fit_pieces joins as far as display_width says they fit,
 * while the other builders return whole sentences. Numbers go through with_separators and
 * human_size in both kinds. Paths to show come in already quoted, except the guess of
 * meant_folder, which unusable_root_text quotes itself where needed.
 */
#include "terminal/terminal_text.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <utf8proc.h>

#include "platform/quoted_path.h"
#include "platform/text.h"

namespace brelvanto {

std::string with_separators(std::uint64_t number) {
  std::string digits = std::to_string(number);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, this one included, are a multiple of
    // three: 1234567 gets one at i = 1 (six left) and at i = 4 (three left). Without i > 0, "123"
    // would start with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string human_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " 字节";
  constexpr std::array<const char*, 5> kUnits = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // 1023.96 KB would show as "1024.0 KB": it moves up a unit instead.
  while (value >= 1023.95 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  // The units stop at PB, so the largest 64-bit count comes out as "16384.0 PB", well within the
  // buffer.
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

ProgressText census_text(std::uint64_t folders, std::uint64_t files) {
  // A narrow terminal drops pieces from the end, so the folder count goes before the file count
  // does. Each later piece brings its own ", ", so a shortened line never ends in a comma.
  return {"正在统计: ", with_separators(files) + " 个文件",
          ", " + with_separators(folders) + " 个目录"};
}

ProgressText grouping_text(const Tally& done, const Tally& candidates) {
  return {"正在比较: ",
          with_separators(done.files) + " / " + with_separators(candidates.files) + " 个文件",
          ", " + human_size(done.bytes) + " / " + human_size(candidates.bytes)};
}

ProgressText pause_text(int seconds) {
  return {std::to_string(seconds) + " 秒后开始下一轮检测", ", 按 Ctrl+C 结束程序"};
}

std::string fit_pieces(const ProgressText& text, int columns) {
  std::string fitted;
  int width = 0;
  for (const std::string& piece : text) {
    width += display_width(piece);
    // Stops at the first piece too wide, even if a shorter one follows, since later pieces
    // continue the earlier ones. A piece that ends exactly at the last allowed column still fits.
    if (width > columns) break;
    fitted += piece;
  }
  return fitted;
}

std::string listed_text(const Tally& copies, std::uint64_t groups, bool listed_above) {
  return (listed_above ? "以上共列出 " : "标准输出中共列出 ") + with_separators(copies.files) +
         " 个重复文件, 分属 " + with_separators(groups) + " 组, 移除后可释放 " +
         human_size(copies.bytes);
}

std::string listed_choices_text(bool listed_above) {
  // The conversion to std::string is needed: both choices are plain character pointers, which
  // cannot be joined to a literal with +.
  return std::string(listed_above ? "上面" : "标准输出中") +
         "每组列出的第一个文件保留; 输入 d 永久删除分割线下的文件, 无法恢复; "
         "输入 r 放入回收站, 可以恢复";
}

namespace {

// "7 个重复文件(3 组)".
std::string copies_in_groups(std::uint64_t files, std::uint64_t groups) {
  return with_separators(files) + " 个重复文件(" + with_separators(groups) + " 组)";
}

}  // namespace

std::string removing_text(bool to_trash, const Tally& copies, std::uint64_t groups) {
  if (to_trash) {
    return "即将把 " + copies_in_groups(copies.files, groups) + "放入回收站, 共 " +
           human_size(copies.bytes) + ", 可以恢复; 每组保留最早创建的文件";
  }
  return "注意: 即将永久删除 " + copies_in_groups(copies.files, groups) + ", 共 " +
         human_size(copies.bytes) + ", 不放入回收站, 无法恢复; 每组保留最早创建的文件";
}

ProgressText removal_countdown_text(int seconds) {
  return {std::to_string(seconds) + " 秒后开始删除", ", 按 Ctrl+C 取消", ", 不删除任何文件"};
}

std::string removed_text(const RemovalSum& sum) {
  std::string copies = copies_in_groups(sum.copies.files, sum.groups);
  std::string size = human_size(sum.copies.bytes);
  std::string text = sum.to_trash ? "本轮已将 " + copies + "放入回收站, 共 " + size
                                  : "本轮已直接删除 " + copies + ", 释放 " + size;
  if (sum.failed > 0) text += ", " + with_separators(sum.failed) + " 个失败";
  return text;
}

std::string interrupted_text(const RemovalSum& sum) {
  // Failures count too: a pass that removed nothing but failed on two files reports those two
  // instead of saying that nothing was removed.
  if (sum.copies.files == 0 && sum.failed == 0) return "已中断, 本轮没有移除任何文件";
  return "已中断: " + removed_text(sum);
}

std::string restore_text(TrashKind kind) {
  if (kind == TrashKind::recycle_bin) {
    return "恢复方法: 打开回收站, 选中这些文件, 右键单击并选择“还原”";
  }
  return "恢复方法: 在桌面的回收站里还原, 或在命令行用 trash-restore (trash-cli) 逐个还原; "
         "一次还原整个目录的文件, 见 README 中 “Getting files back” 一节 (restore-all)";
}

std::string root_left_out_text() {
  return "提示: 所输入的目录是回收站或快照目录, 或位于其中; 这类目录里只有丢弃或备份的文件, "
         "所以没有检测";
}

std::string kept_text(std::string_view shown_path) {
  return "保留的文件: " + std::string(shown_path);
}

namespace {

// Whether the quoted form shows `c` as itself; a backslash, which it doubles
// only so that the form can be read back, counts as shown.
bool shown_as_itself(char32_t c) {
  if (c == U'\\') return true;
  std::string alone;
  append_utf8(c, &alone);
  std::string quoted = quote_text(std::u32string_view(&c, 1));
  // Cuts off the one-byte delimiter at each end; a character written as an escape then differs
  // from its plain UTF-8.
  return quoted.substr(1, quoted.size() - 2) == alone;
}

// Whether `path`, shown as it stands, can be typed again from what the
// terminal shows: every character visible as itself, and no space at either
// end, where it could not be seen.
bool shows_as_typed(const std::string& path) {
  std::u32string chars = decode_utf8_escaping(path);
  return !chars.empty() && chars.front() != U' ' && chars.back() != U' ' &&
         std::ranges::all_of(chars, shown_as_itself);
}

}  // namespace

std::optional<std::string> meant_folder(std::string_view typed, std::string_view home,
                                        PathHabits habits) {
  std::string_view meant = typed;
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!meant.empty() && space(meant.front())) meant.remove_prefix(1);
  while (!meant.empty() && space(meant.back())) meant.remove_suffix(1);
  // At least two characters are required, so that a lone quote is not taken for its own pair. One
  // matching pair is removed, and spaces inside it stay.
  if (meant.size() >= 2 && (meant.front() == '"' || meant.front() == '\'') &&
      meant.back() == meant.front()) {
    meant = meant.substr(1, meant.size() - 2);
  }
  std::string guess(meant);
  // "~name/x" is left alone, as only a bare "~" or one before a separator stands for `home`. With
  // an empty home, "~/x" would turn into "/x", a different folder.
  bool tilde = habits == PathHabits::unix_shell && !home.empty() &&
               (meant == "~" || meant.starts_with("~/") || meant.starts_with("~\\"));
  if (tilde) guess = std::string(home) + guess.substr(1);
  // A guess equal to the typed text would be no hint, and blanks or an empty pair of quotes leave
  // nothing to suggest.
  if (guess == typed || guess.empty()) return std::nullopt;
  return guess;
}

std::string left_over_text(std::string_view shown_path) {
  return "提示: " + std::string(shown_path) +
         " 是一次被中断的删除留下的文件, 这里不处理它; 请确认后自行删除, 或改回原名";
}

std::string left_elsewhere_text(std::uint64_t files) {
  return "提示: " + with_separators(files) +
         " 个文件的内容不在本机 (仅联机的云文件, 或已转存到其他存储), 读取会把它们下载或调回, "
         "所以没有比较它们";
}

std::string unusable_root_text(std::string_view shown_typed,
                               const std::optional<std::string>& meant, PathHabits habits) {
  std::string text = "提示: " + std::string(shown_typed) + " 无法作为目录打开";
  if (!meant) return text;
  bool windows = habits == PathHabits::windows;
  text += windows ? " (引号和首尾的空格都算作名字的一部分)"
                  : " (这里不展开 ~, 引号和首尾的空格都算作名字的一部分)";
  // The bare path comes last with nothing after it, so no punctuation can be taken for part of the
  // name.
  if (windows && shows_as_typed(*meant)) return text + "; 下次运行时请输入: " + *meant;
  return text + "; 下次运行时请输入引号里的路径: " + quote_path(path_from_text(*meant));
}

namespace {

int columns_of(char32_t c) {
  // These would otherwise risk counting as zero columns, and a line measured too narrow could wrap
  // or leave remains when it is erased.
  if (c < 0x20 || (c >= 0xDC80 && c <= 0xDCFF)) return 1;  // shown as one cell or escaped
  return std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(c)));
}

}  // namespace

int display_width(std::string_view text) {
  int width = 0;
  // Sums over code points, not bytes: "512 字节" is 10 bytes long but takes 4 + 2 × 2 = 8 columns.
  for (char32_t c : decode_utf8_escaping(text)) width += columns_of(c);
  return width;
}

}  // namespace brelvanto
