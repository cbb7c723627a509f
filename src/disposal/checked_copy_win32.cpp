// The check of an extra copy on Windows: the name opened as itself, its stamp
// read through that handle, a symlink judged by its target.
#include "disposal/checked_copy_win32.h"

namespace brelvanto {
namespace {

// Whether the name itself, opened with FILE_FLAG_OPEN_REPARSE_POINT, is a
// symlink or junction, which only its reparse tag tells; empty, with the
// reason in `why`, when the tag cannot be read.
std::optional<bool> link_by_tag(HANDLE handle, FileResult* why) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    *why = failure_from_error(::GetLastError());
    return std::nullopt;
  }
  return is_name_surrogate(tag.FileAttributes, tag.ReparseTag);
}

// What the symlink at `path` leads to now. A target that is gone is told
// apart from a name that is gone.
std::optional<HandleFacts> target_facts(const std::wstring& path, FileResult* why) {
  NativeHandle target = open_for_attributes(path);
  if (!target) {
    *why = failure_from_error(::GetLastError());
    if (why->failure == FileFailure::missing) why->failure = FileFailure::target_missing;
    return std::nullopt;
  }
  return facts_of(target.get(), why);
}

}  // namespace

std::optional<CheckedCopy> open_checked_copy(const OpenFolder& folder, const NativePath& name,
                                             const Expected& expected, DWORD access,
                                             FileResult* why) {
  std::wstring path = folder.path() + name;
  CheckedCopy copy;
  copy.handle = NativeHandle(
      ::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!copy.handle) {
    *why = failure_from_error(::GetLastError());
    return std::nullopt;
  }
  std::optional<HandleFacts> own = facts_of(copy.handle.get(), why);
  std::optional<bool> link = own ? link_by_tag(copy.handle.get(), why) : std::nullopt;
  if (!link) return std::nullopt;
  copy.is_link = *link;
  copy.facts = *own;
  // The link itself goes, never its target, but only while the target is the
  // file that was compared: a link turned elsewhere is no copy any more.
  std::optional<HandleFacts> checked = copy.is_link ? target_facts(path, why) : own;
  if (expected.dangling_link) {
    // Only a link whose target is gone, as this pass left it.
    if (copy.is_link && !checked && why->failure == FileFailure::target_missing) return copy;
    *why = {FileFailure::changed};
    return std::nullopt;
  }
  if (!checked) return std::nullopt;
  // A folder is never a copy (and one emptied would be removed).
  if (!stamp_holds(checked->stamp, expected) || (checked->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *why = {FileFailure::changed};
    return std::nullopt;
  }
  return copy;
}

}  // namespace brelvanto
