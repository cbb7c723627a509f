// Printing the groups and disposing of the extra copies.
#include "disposal/report.h"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/asking.h"
#include "common/native_file.h"
#include "common/text.h"
#include "disposal/quoted_path.h"
#include "disposal/trash.h"

namespace brelvanto {
namespace {

constexpr std::string_view kSeparator =
    "--------------------------------分割线------------------------------------------";
constexpr std::string_view kConfirmPrompt =
    "输入d直接删除以上的重复文件, ,输入r将以上重复文件放入回收站,,取消请任意输入n或者关闭本窗口.请输入: d/r/n:";

enum class Disposal { remove, trash };

struct Queued {
  const GroupMember* copy;
  const GroupMember* kept;
};

std::string_view reason_text(const FileResult& result) {
  switch (result.failure) {
    case FileFailure::missing:
      return "文件已不存在";
    case FileFailure::changed:
      return "文件在比较之后已被改动";
    case FileFailure::left_tree:
      return "路径上的目录已被替换为链接";
    case FileFailure::denied:
      return "没有权限";
    case FileFailure::no_trash:
      return "回收站无法接收该文件";
    case FileFailure::destroyed:
      return "文件没有进入回收站,已被系统永久删除";
    case FileFailure::none:
    case FileFailure::other:
      break;
  }
  return result.detail;
}

// The copy goes only while it and the kept file are both still exactly the
// files that were found identical; the kept file is never touched.
FileResult dispose_of(const TreePath& copy, const FileStamp& copy_stamp, const TreePath& kept,
                      const FileStamp& kept_stamp, Disposal how) {
  FileResult why;
  std::optional<FileStamp> kept_now = stamp_beneath(kept, &why);
  if (!kept_now || *kept_now != kept_stamp) {
    return {FileFailure::other, "保留的文件已不存在或已被改动"};
  }
  if (how == Disposal::remove) return remove_beneath(copy, copy_stamp);

  std::optional<FileStamp> copy_now = stamp_beneath(copy, &why);
  if (!copy_now) return why;
  if (*copy_now != copy_stamp) return {FileFailure::changed, {}};
  return deltorecyclebin(copy.path);
}

void dispose_and_say(const DirectoryTable& directories, const GroupMember& copy,
                     const GroupMember& kept, Disposal how, std::ostream& out) {
  TreePath copy_path = directories.path_of(copy.where);
  FileResult result =
      dispose_of(copy_path, copy.stamp, directories.path_of(kept.where), kept.stamp, how);
  std::string_view done = how == Disposal::remove ? "直接删除重复文件" : "回收重复文件";
  out << done;
  if (!result.ok()) out << "失败";
  out << quote_path(copy_path.path);
  if (!result.ok()) out << ": " << reason_text(result);
  out << '\n';
}

void confirm_and_dispose(const DirectoryTable& directories, const std::vector<Queued>& groupready,
                         std::istream& in, std::ostream& out) {
  out << kSeparator << '\n' << "下面列出重复的文件:" << '\n';
  for (const Queued& queued : groupready) {
    out << path_to_text(directories.path_of(queued.copy->where).path) << '\n';
  }
  std::string reback = ask(kConfirmPrompt, in, out);
  if (reback != "d" && reback != "r") {
    out << "取消操作" << '\n';
    return;
  }
  Disposal how = reback == "d" ? Disposal::remove : Disposal::trash;
  for (const Queued& queued : groupready) {
    dispose_and_say(directories, *queued.copy, *queued.kept, how, out);
  }
}

}  // namespace

void report_and_dispose(const Duplicates& duplicates, const RunOptions& options,
                        std::istream& in, std::ostream& out) {
  std::vector<Queued> groupready;
  std::size_t number = 0;
  const DirectoryTable& directories = duplicates.directories;
  for (const DuplicateGroup& group : duplicates.groups) {
    out << "第 " << ++number << " 组" << '\n';
    if (options.onlyprint) {
      for (const GroupMember& member : group) {
        out << "发现相同文件:  " << quote_path(directories.path_of(member.where).path) << '\n';
      }
      for (std::size_t i = 1; i < group.size(); ++i) groupready.push_back({&group[i], &group[0]});
      continue;
    }
    Disposal how = options.filedelete ? Disposal::remove : Disposal::trash;
    for (std::size_t i = 1; i < group.size(); ++i) {
      dispose_and_say(directories, group[i], group[0], how, out);
    }
  }
  if (duplicates.groups.empty()) out << "目录里没有找到重复文件" << '\n';
  if (!groupready.empty()) confirm_and_dispose(directories, groupready, in, out);
}

}  // namespace brelvanto
