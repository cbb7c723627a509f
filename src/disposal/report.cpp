// Printing the groups and disposing of the extra copies.
#include "disposal/report.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "common/asking.h"
#include "platform/interrupts.h"
#include "platform/text.h"
#include "disposal/remove_copy.h"
#include "platform/quoted_path.h"

namespace brelvanto {
namespace {

constexpr std::string_view kSeparator =
    "--------------------------------分割线------------------------------------------";
constexpr std::string_view kConfirmPrompt =
    "输入d直接删除以上的重复文件, "
    ",输入r将以上重复文件放入回收站,,取消请任意输入n或者关闭本窗口.请输入: d/r/n:";

struct Queued {
  const GroupMember* copy;
  const GroupMember* kept;
};

// Each reason in a few words of its own, true to what failed.
std::string reason_text(const FileError& error) {
  switch (error.kind) {
    case FileFailure::missing:
      return "文件已不存在";
    case FileFailure::target_missing:
      return "链接指向的文件已不存在";
    case FileFailure::changed:
    case FileFailure::not_regular:  // it was a regular file when compared
      return "文件在比较之后已被改动";
    case FileFailure::left_tree:
      return "路径上的目录已被替换为链接";
    case FileFailure::denied:
      return "没有权限";
    case FileFailure::read_only:
      return "文件系统是只读的";
    case FileFailure::no_space:
      return "磁盘空间不足";
    case FileFailure::size_limit:
      return "超出文件大小限制";
    case FileFailure::busy:
      return "文件正在被使用";
    case FileFailure::too_long:
      return "路径或文件名过长";
    case FileFailure::descriptors:
      return "同时打开的文件过多";
    case FileFailure::other:
      break;
  }
  return "系统错误 " + std::to_string(error.code);
}

std::string reason_text(RemovalFailure failure) {
  switch (failure) {
    case RemovalFailure::kept_changed:
      return "保留的文件已不存在或已被改动";
    case RemovalFailure::removed_elsewhere:
      return "同一文件刚已经由另一个路径移除";
    case RemovalFailure::no_trash:
      return "回收站无法接收该文件";
    case RemovalFailure::trash_unavailable:
      return "无法创建或打开回收站";
    case RemovalFailure::unknown_location:
      return "无法确定文件的实际位置";
    case RemovalFailure::destroyed:
      return "文件没有进入回收站,已被系统永久删除";
    case RemovalFailure::other_recycled:
      return "回收站收到的是另一个文件,该文件已不在原处";
    case RemovalFailure::streams_differ:
      return "该文件的附加数据流与保留的文件不同";
    case RemovalFailure::stopped:
      return "程序正在停止, 未移除该文件";
    case RemovalFailure::same_file:
      return "该文件与保留的文件是同一个文件, 只是经由另一条路径看到";
    case RemovalFailure::several_files:
      return "联合文件系统中这个名字对应多个文件, 移除它会一并移除其他文件";
  }
  return {};
}

std::string reason_text(const RemovalError& error) {
  return std::visit([](const auto& reason) { return reason_text(reason); }, error.reason);
}

// Copies, and the bytes removing them frees: a file two of whose names are
// copies (hard links) frees its bytes once.
class CopyTally {
 public:
  void add(const GroupMember& copy) {
    ++tally_.files;
    FileIdentity file = copy.stamp.identity();
    if (!file.known() || seen_.insert(file).second) tally_.bytes += copy.stamp.size;
  }

  const Tally& tally() const { return tally_; }

 private:
  Tally tally_;
  std::set<FileIdentity> seen_;
};

// What the removals of a pass have come to, told to the observer after each
// one; nothing is kept when nobody watches.
class RemovalTally {
 public:
  RemovalTally(PassObserver& observer, RemovalKind how)
      : observer_(observer), watching_(observer.watching()) {
    sum_.to_trash = how == RemovalKind::to_trash;
  }

  void note(const GroupMember& copy, const GroupMember& kept, bool ok) {
    if (!watching_) return;
    if (ok) {
      removed_.add(copy);
      sum_.copies = removed_.tally();
      if (&kept != last_kept_) ++sum_.groups;
      last_kept_ = &kept;
    } else {
      ++sum_.failed;
    }
    observer_.removed_so_far(sum_);
  }

  // Once the pass's removal lines are over.
  void report() { observer_.removed(sum_); }

 private:
  PassObserver& observer_;
  bool watching_;
  CopyTally removed_;
  RemovalSum sum_;
  const GroupMember* last_kept_ = nullptr;  // the group of the last removal
};

// Standard output, and whether it still takes what is written to it:
// everything before a removal must be out before the removal starts.
class Output {
 public:
  explicit Output(std::ostream& out) : out_(out) {}

  std::ostream& stream() { return out_; }

  // Flushes what was written; true while everything so far went out. Once
  // it does not, the system's error number is kept and nothing more is
  // tried.
  bool flush() {
    if (lost_) return false;
    if (out_ << std::flush) return true;
    lost_ = OutputLost{errno};
    return false;
  }

  bool lost() const { return lost_.has_value(); }

  // How the report ends.
  std::expected<void, OutputLost> end() const {
    if (lost_) return std::unexpected(*lost_);
    return {};
  }

 private:
  std::ostream& out_;
  std::optional<OutputLost> lost_;
};

// Removes one copy, says so in its line, flushed at once, and counts it.
// Interrupts are held meanwhile, so that a removal is never left half-done,
// never goes without its line, and is in the count an interrupt shows.
// Nothing is removed once standard output stops taking lines: a removal whose
// line could not be written is the last one, and the next is not started
// (false).
bool remove_and_say(const Duplicates& duplicates, const GroupMember& copy, const GroupMember& kept,
                    RemovalKind how, PassRemovals& removals, Output& output, RemovalTally& tally) {
  if (!output.flush()) return false;
  RootedPath copy_path = duplicates.path_of(copy);
  InterruptHold hold;
  RemovalResult<> result =
      remove_copy(copy_path, copy.stamp, duplicates.path_of(kept), kept.stamp, how, &removals);
  std::ostream& out = output.stream();
  out << (how == RemovalKind::for_good ? "直接删除重复文件" : "回收重复文件");
  if (!result) out << "失败";
  out << quote_path(copy_path.path);
  if (!result) {
    out << ": " << reason_text(result.error());
    if (!result.error().left_as.empty()) out << ",现名为" << quote_path(result.error().left_as);
  }
  out << '\n';
  output.flush();
  tally.note(copy, kept, result.has_value());
  return true;
}

void confirm_and_remove(const Duplicates& duplicates, const std::vector<Queued>& groupready,
                        std::istream& in, Output& output, PassObserver& observer) {
  std::ostream& out = output.stream();
  out << kSeparator << '\n' << "下面列出重复的文件:" << '\n';
  for (const Queued& queued : groupready) {
    out << path_to_text(duplicates.path_of(*queued.copy).path) << '\n';
  }
  if (observer.watching()) {
    CopyTally listed;
    for (const Queued& queued : groupready) listed.add(*queued.copy);
    observer.listed(listed.tally(), duplicates.groups.size());
  }
  std::string reback = ask(kConfirmPrompt, in, out, observer);
  if (reback != "d" && reback != "r") {
    out << "取消操作" << '\n';
    return;
  }
  RemovalKind how = reback == "d" ? RemovalKind::for_good : RemovalKind::to_trash;
  PassRemovals removals;
  RemovalTally tally(observer, how);
  for (const Queued& queued : groupready) {
    bool started =
        remove_and_say(duplicates, *queued.copy, *queued.kept, how, removals, output, tally);
    if (!started) break;
  }
  tally.report();
}

// Removing at once: the copies about to be removed, for the observer.
void tell_removing(const Duplicates& duplicates, RemovalKind how, PassObserver& observer) {
  if (duplicates.groups.empty() || !observer.watching()) return;
  CopyTally copies;
  for (const DuplicateGroup& group : duplicates.groups) {
    for (std::size_t i = 1; i < group.size(); ++i) copies.add(group[i]);
  }
  observer.removing(how == RemovalKind::to_trash, copies.tally(), duplicates.groups.size());
}

}  // namespace

std::expected<void, OutputLost> report_and_remove(const Duplicates& duplicates,
                                                  const RunOptions& options, std::istream& in,
                                                  std::ostream& out, PassObserver& observer) {
  Output output(out);
  std::vector<Queued> groupready;
  PassRemovals removals;
  RemovalKind how = options.filedelete ? RemovalKind::for_good : RemovalKind::to_trash;
  RemovalTally tally(observer, how);
  if (!options.onlyprint) tell_removing(duplicates, how, observer);
  std::size_t number = 0;
  for (const DuplicateGroup& group : duplicates.groups) {
    out << "第 " << ++number << " 组" << '\n';
    if (options.onlyprint) {
      for (const GroupMember& member : group) {
        out << "发现相同文件:  " << quote_path(duplicates.path_of(member).path) << '\n';
      }
      for (std::size_t i = 1; i < group.size(); ++i) groupready.push_back({&group[i], &group[0]});
      continue;
    }
    observer.kept(duplicates.path_of(group[0]).path);
    for (std::size_t i = 1; i < group.size(); ++i) {
      if (!remove_and_say(duplicates, group[i], group[0], how, removals, output, tally)) break;
    }
    if (output.lost()) break;
  }
  if (duplicates.groups.empty()) out << "目录里没有找到重复文件" << '\n';
  if (!options.onlyprint) tally.report();
  if (!groupready.empty() && !output.lost()) {
    confirm_and_remove(duplicates, groupready, in, output, observer);
  }
  return output.end();
}

}  // namespace brelvanto
