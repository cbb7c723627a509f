// The recycle bin on Windows. The copy is first opened as itself and checked
// on that handle, as for a deletion. The handle stays open through the move,
// with attribute access only, which takes no part in sharing and so never
// stands in the shell's way, and afterwards tells what became of the file.
//
// The shell takes a plain path and looks the name up again: a file renamed
// onto the name between the check and that lookup goes to the bin in the
// checked file's place (the folder it lies in is held open and cannot be
// swapped meanwhile; the name itself can). The item the bin received is
// therefore checked against the handle, and another file there is a failure.
// Since the shell parses that path as Win32 paths are parsed, a file is not
// handed to it at all when its path is MAX_PATH long or longer, which the
// shell cannot take, or when parsing would change its name ("a.txt." and "b "
// lose their ends, "con" is a device): the shell would then act on another
// name, or on none.
//
// The shell is never taken at its word. Told to ask nothing, either way of
// the shell deletes for good, without a word, what the bin cannot take, so
// the user's settings for the drive's bin are read before every hand-off.
// Through IFileOperation the shell is then stopped before it deletes for good
// a file its bin cannot take, and it names the item the bin received (see
// shell_recycle_win32.h). Where the system has no IFileOperation,
// SHFileOperationW moves the file; there the drive's bin must first answer a
// query (once per drive in a run: the query reads the whole bin), and
// afterwards the handle tells a move from a deletion: a moved file lives on
// with all its names, while a deleted one is pending deletion, has a name
// fewer, or keeps its name only until this handle lets go of it. A drive
// whose bin let a file be destroyed so is not trusted with another in the run.
#include "disposal/trash.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files_win32.h"
#include "platform/seam.h"
#include "disposal/checked_copy_win32.h"
#include "disposal/shell_recycle_win32.h"

namespace brelvanto {
namespace {

// The first path the volume `volume` ("\\?\Volume{...}\") is mounted at, a
// drive's root or a folder, or empty where it is mounted nowhere.
std::wstring mount_of(const std::wstring& volume) {
  DWORD length = 0;
  ::GetVolumePathNamesForVolumeNameW(volume.c_str(), nullptr, 0, &length);
  if (length == 0) return {};
  std::wstring names(length, L'\0');
  if (!::GetVolumePathNamesForVolumeNameW(volume.c_str(), names.data(), length, &length)) {
    return {};
  }
  return names.c_str();  // the list's first entry
}

// The plain path the shell is handed for `path`, if it has one.
std::optional<std::wstring> plain_of(const std::wstring& path) {
  std::wstring volume = volume_named_by_guid(path);
  return shell_form(path, volume.empty() ? std::wstring() : mount_of(volume));
}

// True when parsing `plain` as the shell does leads to this very name: the
// full-path parsing leaves it as it is, and no folder on the way ends in a
// space or a dot, which the shell's lookup of each folder would drop.
bool shell_names_it(const std::wstring& plain) {
  DWORD length = ::GetFullPathNameW(plain.c_str(), 0, nullptr, nullptr);
  if (length == 0) return false;
  std::wstring parsed(length, L'\0');
  parsed.resize(::GetFullPathNameW(plain.c_str(), length, parsed.data(), nullptr));
  if (parsed != plain) return false;
  for (std::size_t end = plain.find(L'\\'); end != std::wstring::npos;
       end = plain.find(L'\\', end + 1)) {
    if (end > 0 && (plain[end - 1] == L' ' || plain[end - 1] == L'.')) return false;
  }
  return true;
}

// Whether `path` still leads to the file `file`, the name itself opened as
// itself. A name Windows only matches (another case of the same letters)
// leads to another file. A name whose file is deleted but still open
// somewhere refuses access rather than being found: it counts as leading to
// `file`, since whose it is cannot be told.
bool still_named(const std::wstring& path, const FileIdentity& file) {
  FileResult<HandleFacts> facts = facts_of_name(path);
  if (!facts) {
    long error = facts.error().code;
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
  }
  return facts->stamp.identity() == file;
}

// The path of the file open as `handle` on its volume, as the system tracks
// it, or nothing when it cannot tell.
std::wstring final_path(HANDLE handle) {
  wchar_t where[MAX_PATH + 1];
  DWORD length = ::GetFinalPathNameByHandleW(handle, where, MAX_PATH + 1,
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
  if (length == 0 || length > MAX_PATH) return {};
  return std::wstring(where, length);
}

// True when `where`, a path on its volume, lies in the volume's recycle bin.
bool in_volume_bin(const std::wstring& where) {
  constexpr std::wstring_view kBin = L"\\$Recycle.Bin\\";
  return where.size() > kBin.size() &&
         ::CompareStringOrdinal(where.c_str(), static_cast<int>(kBin.size()), kBin.data(),
                                static_cast<int>(kBin.size()), TRUE) == CSTR_EQUAL;
}

// What the checked copy's handle and name tell after the shell's call.
struct Aftermath {
  std::optional<HandleFacts> facts;  // read through the handle, where the file now is
  std::wstring where;                // the file's path on its volume now, if told
  bool deleted = false;              // pending deletion, or a name fewer than before
  bool name_while_held = false;      // the name still led to the file with the handle open
  bool name_stays = false;           // and still there once the handle let go
};

Aftermath look_after(CheckedCopy& copy, const std::wstring& path) {
  Aftermath seen;
  if (FileResult<HandleFacts> facts = facts_of(copy.handle.get())) seen.facts = *facts;
  seen.where = final_path(copy.handle.get());
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(copy.handle.get(), FileStandardInfo, &standard,
                                     sizeof standard)) {
    seen.deleted = standard.DeletePending || standard.NumberOfLinks < copy.facts.links;
  }
  FileIdentity file = copy.facts.stamp.identity();
  seen.name_while_held = still_named(path, file);
  // A deletion this handle held off happens as it lets go.
  copy.handle.reset();
  seen.name_stays = seen.name_while_held && still_named(path, file);
  return seen;
}

// What this run learnt of the bins of the drives it recycled on, for the
// classic call: a bin that answered is not asked again, and one that let a
// file be destroyed is not trusted again.
struct KnownBins {
  std::vector<std::wstring> answered;
  std::vector<std::wstring> destroyed;
};

KnownBins& known_bins() {
  static KnownBins bins;
  return bins;
}

// True when the user's settings say the bin of `volume` takes no file of
// `size` bytes.
bool bin_refuses(const std::wstring& volume, std::uint64_t size) {
  return settings_refuse(bin_settings_of(volume), size);
}

bool listed(const std::vector<std::wstring>& volumes, const std::wstring& volume) {
  return std::find(volumes.begin(), volumes.end(), volume) != volumes.end();
}

std::optional<std::wstring> volume_of(const std::wstring& plain) {
  wchar_t volume[MAX_PATH + 1];
  if (!::GetVolumePathNameW(plain.c_str(), volume, MAX_PATH + 1)) return std::nullopt;
  return std::wstring(volume);
}

// The error that keeps the file open as `handle` from being moved now, as the
// shell would open it (for deletion), or nothing where it may be: another
// program holding it without delete sharing gives a sharing violation.
std::optional<DWORD> move_refused(HANDLE handle) {
  NativeHandle mover(::ReOpenFile(handle, DELETE, kShareAll,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
  if (!mover) return ::GetLastError();
  return std::nullopt;
}

// Why a file handed to the shell stayed where it was, given what kept it
// from being moved just after (`held`). It is there, so a shell that did not
// find it could not take it; where the shell named no failure (it skipped
// or ignored the item), the file itself tells.
RemovalError why_it_stayed(const ShellOutcome& asked, std::optional<DWORD> held) {
  if (asked.answer != ShellAnswer::not_recycled) return RemovalError(RemovalFailure::no_trash);
  std::optional<DWORD> code = windows_error_of(asked.result);
  if (!code) code = held;
  if (!code || *code == ERROR_FILE_NOT_FOUND || *code == ERROR_PATH_NOT_FOUND) {
    return RemovalError(RemovalFailure::no_trash);
  }
  return RemovalError(error_from_windows(*code));
}

// Whether the item the bin received is the checked copy: the item is that
// very file, or the copy's handle finds it under the volume's bin. A file
// renamed onto the copy's name before the shell looked the name up went to
// the bin in its place, and the copy is wherever the renaming left it.
bool went_to_bin(const CheckedCopy& copy, const ShellOutcome& asked, const Aftermath& seen) {
  FileIdentity file = copy.facts.stamp.identity();
  if (file.known() && !asked.bin_item.empty()) {
    FileResult<HandleFacts> item = facts_of_name(asked.bin_item);
    if (item && item->stamp.identity() == file) return true;
  }
  return in_volume_bin(seen.where);
}

// The file moved to the bin: the stamp it has there, for later checks.
RemovalResult<Removal> recycled(const CheckedCopy& copy, const Aftermath& seen) {
  Removal removal;
  removal.file_touched = !copy.is_link;
  if (removal.file_touched && seen.facts) {
    // The bin is on the file's own drive, and a move there keeps the file's
    // identity; Wine, for one, no longer tells the drive of a handle whose
    // name has moved, so the identity is the one checked.
    removal.file_after = seen.facts->stamp;
    removal.file_after->device = copy.facts.stamp.device;
    removal.file_after->inode = copy.facts.stamp.inode;
    removal.file_after->inode_high = copy.facts.stamp.inode_high;
  }
  return removal;
}

// Through SHFileOperationW, where the system has no IFileOperation.
RemovalResult<Removal> recycle_by_shell_call(CheckedCopy& copy, const std::wstring& path,
                                             const std::wstring& plain,
                                             const std::wstring& volume) {
  KnownBins& bins = known_bins();
  if (listed(bins.destroyed, volume)) return removal_failed(RemovalFailure::no_trash);
  if (!listed(bins.answered, volume)) {
    if (!bin_answers(volume)) return removal_failed(RemovalFailure::trash_unavailable);
    bins.answered.push_back(volume);
  }
  std::wstring before = final_path(copy.handle.get());
  recycle_through_shell_call(plain);
  Aftermath seen = look_after(copy, path);
  // A file deleted while another program holds it keeps its name until that
  // program lets go: pending deletion says destroyed before the name does.
  if (!seen.deleted && seen.name_stays) return removal_failed(RemovalFailure::no_trash);
  if (seen.deleted || seen.name_while_held) {
    bins.destroyed.push_back(volume);
    return removal_failed(RemovalFailure::destroyed);
  }
  // The copy left its name: into the bin, or, if another file renamed onto
  // the name went there in its place, elsewhere. A system whose handles do
  // not follow a move (Wine) still gives the path it had, and cannot tell.
  if (!in_volume_bin(seen.where) && seen.where != before) {
    return removal_failed(RemovalFailure::other_recycled);
  }
  return recycled(copy, seen);
}

}  // namespace

RemovalResult<Removal> deltorecyclebin(const OpenFolder& folder, const NativePath& name,
                                       const RemovalTerms& terms) {
  FileResult<CheckedCopy> copy = open_checked_copy(folder, name, terms, 0);
  if (!copy) return removal_failed(copy.error());
  std::wstring path = folder.path() + name;
  std::optional<std::wstring> plain = plain_of(path);
  // A volume mounted nowhere has no bin the shell can reach.
  if (!plain) return removal_failed(RemovalFailure::trash_unavailable);
  if (plain->size() >= MAX_PATH) return removal_failed(FileError{FileFailure::too_long});
  if (!shell_names_it(*plain)) return removal_failed(RemovalFailure::no_trash);
  std::optional<std::wstring> volume = volume_of(*plain);
  if (!volume) return removal_failed(RemovalFailure::trash_unavailable);
  test_pause("before-removal");
  if (RemovalResult<> kept = terms.kept.unchanged(); !kept) {
    return std::unexpected(kept.error());
  }
  if (RemovalResult<> kept = nothing_lost(*copy, path, terms); !kept) {
    return std::unexpected(kept.error());
  }
  // On either way the shell, told to ask nothing, deletes for good what the
  // bin is set not to take; the sink's check of PreDeleteItem comes second.
  if (bin_refuses(*volume, copy->facts.stamp.size)) {
    return removal_failed(RemovalFailure::no_trash);
  }
  ShellOutcome asked = recycle_through_file_operation(*plain, copy->facts.stamp.identity());
  if (asked.answer == ShellAnswer::unavailable) {
    return recycle_by_shell_call(*copy, path, *plain, *volume);
  }
  // Nothing was handed to the shell.
  if (asked.answer == ShellAnswer::unusable) {
    return removal_failed(RemovalFailure::trash_unavailable);
  }
  std::optional<DWORD> held = std::nullopt;
  if (asked.answer == ShellAnswer::not_recycled) held = move_refused(copy->handle.get());
  Aftermath seen = look_after(*copy, path);
  if (seen.deleted) return removal_failed(RemovalFailure::destroyed);
  if (seen.name_stays) return std::unexpected(why_it_stayed(asked, held));
  if (asked.answer != ShellAnswer::recycled) return removal_failed(RemovalFailure::destroyed);
  if (!went_to_bin(*copy, asked, seen)) return removal_failed(RemovalFailure::other_recycled);
  return recycled(*copy, seen);
}

}  // namespace brelvanto
