// The check of an extra copy on Windows: the name opened as itself, its stamp
// read through that handle, a symlink judged by its target.
#include "disposal/checked_copy_win32.h"

#include <algorithm>
#include <initializer_list>

#include "platform/interrupts.h"

namespace brelvanto {
namespace {

// Whether the name itself, opened with FILE_FLAG_OPEN_REPARSE_POINT, is a
// symlink or junction, which only its reparse tag tells.
FileResult<bool> link_by_tag(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    return std::unexpected(error_from_windows(::GetLastError()));
  }
  return is_name_surrogate(tag.FileAttributes, tag.ReparseTag);
}

// What the symlink at `path` leads to now. A target that is gone is told
// apart from a name that is gone.
FileResult<HandleFacts> target_facts(const std::wstring& path) {
  NativeHandle target = open_for_attributes(path);
  if (!target) {
    FileError error = error_from_windows(::GetLastError());
    if (error.kind == FileFailure::missing) error.kind = FileFailure::target_missing;
    return std::unexpected(error);
  }
  return facts_of(target.get());
}

// The name of the file system that holds the file open as `handle`.
std::wstring file_system_of(HANDLE handle) {
  wchar_t name[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name,
                                       MAX_PATH + 1)) {
    return {};
  }
  return name;
}

// True when `name`, as the system lists a stream, is the stream `wanted`
// (":Zone.Identifier:$DATA" or the like), in any case.
bool stream_is(const std::wstring& name, std::wstring_view wanted) {
  return ::CompareStringOrdinal(name.c_str(), static_cast<int>(name.size()), wanted.data(),
                                static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL;
}

// The named streams that count of the file open as `handle`. A file system
// that keeps no streams (FAT; Wine) lists none.
FileResult<std::vector<NamedStream>> named_streams(HANDLE handle) {
  std::vector<NamedStream> streams;
  std::vector<std::byte> buffer(4096);
  while (!::GetFileInformationByHandleEx(handle, FileStreamInfo, buffer.data(),
                                         static_cast<DWORD>(buffer.size()))) {
    DWORD error = ::GetLastError();
    if (error == ERROR_MORE_DATA && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error == ERROR_HANDLE_EOF || error == ERROR_INVALID_PARAMETER ||
        error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_NOT_SUPPORTED ||
        error == ERROR_INVALID_FUNCTION) {
      return streams;
    }
    return std::unexpected(error_from_windows(error));
  }
  for (std::size_t at = 0;;) {
    const auto* entry = reinterpret_cast<const FILE_STREAM_INFO*>(buffer.data() + at);
    std::wstring name(entry->StreamName, entry->StreamNameLength / sizeof(wchar_t));
    if (stream_counts(name)) {
      streams.push_back({std::move(name), static_cast<std::uint64_t>(entry->StreamSize.QuadPart)});
    }
    if (entry->NextEntryOffset == 0) break;
    at += entry->NextEntryOffset;
  }
  return streams;
}

// The named streams that count of the file at `path`, which must be `file`,
// opened by its name with the file system's filters at work, as every program
// that reads the file sees it. The copy and the kept file are both listed so:
// one opened as the reparse point itself (FILE_FLAG_OPEN_REPARSE_POINT), past
// the filter, would show what a compressed (WOF) or deduplicated file keeps
// for the system (its WofCompressedData stream), which the other does not.
FileResult<std::vector<NamedStream>> streams_of(const std::wstring& path,
                                                const FileIdentity& file) {
  NativeHandle handle = open_for_attributes(path);
  if (!handle) return std::unexpected(error_from_windows(::GetLastError()));
  FileResult<HandleFacts> facts = facts_of(handle.get());
  if (!facts) return std::unexpected(facts.error());
  if (facts->stamp.identity() != file) return file_failed(FileFailure::changed);
  return named_streams(handle.get());
}

// Opens the stream `stream` (":name:$DATA") of the file at `path`, which must
// be the file `file`.
FileResult<FileReader> open_stream(const std::wstring& path, const std::wstring& stream,
                                   const FileIdentity& file) {
  std::wstring whole = path + stream;
  FileResult<FileReader> reader = FileReader::open(RootedPath{whole, whole.size(), std::nullopt});
  if (reader && reader->stamp().identity() != file) return file_failed(FileFailure::changed);
  return reader;
}

// Why two files compared once more are not taken for the same: `differ`, or
// the interrupt that cut the comparison short.
std::unexpected<RemovalError> unlike(RemovalError differ) {
  if (stop_asked()) return removal_failed(RemovalFailure::stopped);
  return std::unexpected(std::move(differ));
}

// The named streams of the copy against the kept file's (see nothing_lost).
RemovalResult<> streams_as_kept(const CheckedCopy& copy, const std::wstring& path, FileReader& kept,
                                const std::wstring& kept_path) {
  FileResult<std::vector<NamedStream>> mine = streams_of(path, copy.facts.stamp.identity());
  if (!mine) return removal_failed(mine.error());
  if (mine->empty()) return {};
  FileResult<std::vector<NamedStream>> theirs = streams_of(kept_path, kept.stamp().identity());
  if (!theirs) return removal_failed(RemovalFailure::kept_changed);
  if (!same_stream_list(*mine, *theirs)) return removal_failed(RemovalFailure::streams_differ);
  for (const NamedStream& stream : *mine) {
    FileResult<FileReader> a = open_stream(path, stream.name, copy.facts.stamp.identity());
    FileResult<FileReader> b = open_stream(kept_path, stream.name, kept.stamp().identity());
    if (!a || !b || !same_bytes(*a, *b, stream.size)) {
      return unlike(RemovalError(RemovalFailure::streams_differ));
    }
  }
  return {};
}

// The content of the copy against the kept file's, where either volume keeps
// no change time (see nothing_lost).
RemovalResult<> content_as_kept(const CheckedCopy& copy, const std::wstring& path, FileReader& kept,
                                const RemovalTerms& terms) {
  if (!lacks_change_time(file_system_of(copy.handle.get()), copy.facts.stamp.ctime_ns) &&
      !lacks_change_time(file_system_of(kept.native_handle()), kept.stamp().ctime_ns)) {
    return {};
  }
  // Opened by its name again, and found to be the very file checked.
  FileResult<FileReader> mine = FileReader::open(RootedPath{path, path.size(), std::nullopt});
  if (!mine || mine->stamp().identity() != copy.facts.stamp.identity()) {
    return removal_failed(FileError{FileFailure::changed});
  }
  if (!same_bytes(*mine, kept, terms.stamp.size)) {
    return unlike(RemovalError(FileError{FileFailure::changed}));
  }
  return {};
}

}  // namespace

bool stream_counts(const std::wstring& name) {
  return std::ranges::none_of(
      std::initializer_list<std::wstring_view>{L"::$DATA", L":Zone.Identifier:$DATA",
                                               L":SmartScreen:$DATA"},
      [&](std::wstring_view other) { return stream_is(name, other); });
}

bool same_stream_list(std::vector<NamedStream> a, std::vector<NamedStream> b) {
  std::erase_if(a, [](const NamedStream& stream) { return !stream_counts(stream.name); });
  std::erase_if(b, [](const NamedStream& stream) { return !stream_counts(stream.name); });
  if (a.size() != b.size()) return false;
  auto by_name = [](const NamedStream& x, const NamedStream& y) {
    return ::CompareStringOrdinal(x.name.c_str(), -1, y.name.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  };
  std::sort(a.begin(), a.end(), by_name);
  std::sort(b.begin(), b.end(), by_name);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!stream_is(a[i].name, b[i].name) || a[i].size != b[i].size) return false;
  }
  return true;
}

bool lacks_change_time(std::wstring_view file_system, std::int64_t change_time_ns) {
  if (change_time_ns == 0) return true;
  for (std::wstring_view fat : {L"FAT", L"FAT12", L"FAT16", L"FAT32", L"exFAT"}) {
    if (::CompareStringOrdinal(file_system.data(), static_cast<int>(file_system.size()), fat.data(),
                               static_cast<int>(fat.size()), TRUE) == CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

RemovalResult<> nothing_lost(const CheckedCopy& copy, const std::wstring& path,
                             const RemovalTerms& terms) {
  if (copy.is_link) return {};
  RemovalResult<FileReader> kept = terms.kept.open();
  if (!kept) return std::unexpected(kept.error());
  if (RemovalResult<> streams = streams_as_kept(copy, path, *kept, long_form(terms.kept.path()));
      !streams) {
    return streams;
  }
  return content_as_kept(copy, path, *kept, terms);
}

FileResult<CheckedCopy> open_checked_copy(const OpenFolder& folder, const NativePath& name,
                                          const RemovalTerms& terms, DWORD access) {
  std::wstring path = folder.path() + name;
  CheckedCopy copy;
  copy.handle = NativeHandle(
      ::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!copy.handle) return std::unexpected(error_from_windows(::GetLastError()));
  FileResult<HandleFacts> own = facts_of(copy.handle.get());
  if (!own) return std::unexpected(own.error());
  FileResult<bool> link = link_by_tag(copy.handle.get());
  if (!link) return std::unexpected(link.error());
  copy.is_link = *link;
  copy.facts = *own;
  // The link itself goes, never its target, but only while the target is the
  // file that was compared: a link turned elsewhere is no copy any more.
  FileResult<HandleFacts> checked = copy.is_link ? target_facts(path) : own;
  if (copy.is_link && !checked && checked.error().kind == FileFailure::target_missing &&
      dangling_link_may_go(terms)) {
    return copy;
  }
  if (!checked) return std::unexpected(checked.error());
  // A folder is never a copy (and one emptied would be removed).
  if (!stamp_holds(checked->stamp, terms) || (checked->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return file_failed(FileFailure::changed);
  }
  return copy;
}

}  // namespace brelvanto
