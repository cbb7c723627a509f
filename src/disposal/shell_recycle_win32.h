// Windows only: the shell's two ways of moving one file to the recycle bin,
// what its answers mean, the path it is handed, and the user's settings and
// the query that tell whether a drive's bin takes a file.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/types.h"

namespace brelvanto {

// What the shell's file operation said it did with a file.
enum class ShellAnswer {
  unavailable,   // the system has no IFileOperation (Wine has none): nothing was done
  unusable,      // the system has one, but it could not be set up: nothing was done
  refused,       // not handed over or stopped before deleting: the bin could not take the
                 // file, or the shell's lookup of the name led to another file
  recycled,      // the bin received an item for the file
  not_recycled,  // the operation failed, or deleted the file without a bin item
};

struct ShellOutcome {
  ShellOutcome(ShellAnswer answer, HRESULT result = S_OK, std::wstring bin_item = {})
      : answer(answer), result(result), bin_item(std::move(bin_item)) {}

  ShellAnswer answer;
  HRESULT result;  // the operation's own result, for `refused` and `not_recycled`
  // For `recycled`: the path of the item the bin received, where the shell
  // named one in the file system. Which file it is remains to be checked.
  std::wstring bin_item;
};

// What the shell's file operation told of the one item it was handed.
struct ShellReport {
  HRESULT performed = S_OK;  // PerformOperations' own result
  bool aborted = false;      // GetAnyOperationsAborted: an item was stopped or skipped
  bool refused = false;      // the progress sink stopped the deletion before it began
  bool heard = false;        // the sink heard PostDeleteItem
  HRESULT deleted = S_OK;    // the result PostDeleteItem gave
  bool bin_item = false;     // and the item the bin received, if it named one
};

// What `report` means: recycled only where the item's deletion succeeded, the
// bin received an item and nothing was aborted. With FOF_NOERRORUI the shell
// takes an error for "Ignore": it gives a success code without an item
// (COPYENGINE_S_USER_IGNORED and the like), or no PostDeleteItem at all, and
// only sets the aborted flag; then, as when it named no failure, the result
// is the success code, and why the file stayed is still to be asked of it.
ShellOutcome answer_of(const ShellReport& report);

// Whether `result`, a failure met while setting up IFileOperation, says the
// system has no such object (an old system lacks the class, Wine's is a
// stub): then only SHFileOperationW can recycle. Any other failure keeps the
// copy where it is, since that call deletes for good, without a word, what a
// bin set to delete at once, or too small, cannot take.
bool lacks_file_operation(HRESULT result);

// The Windows error a failure of the shell's file operation stands for: one
// of the system's own, or one of the shell's copy engine that means the same
// (access denied, sharing violation, path too deep, disk full). Nothing for
// any other.
std::optional<DWORD> windows_error_of(HRESULT result);

// The volume of `long_path` where it is named by its GUID, as
// "\\?\Volume{...}\", or empty where it is not.
std::wstring volume_named_by_guid(const std::wstring& long_path);

// The plain full path the shell parses for `long_path`, a "\\?\" path:
// "\\?\C:\..." as "C:\...", "\\?\UNC\server\..." as "\\server\...", and
// a path on a volume named by its GUID on `mount`, a path the volume is
// mounted at ("D:\", or a folder "C:\mnt\disk\"). Nothing for a volume named
// by its GUID that is mounted nowhere (`mount` empty), which the shell cannot
// reach, nor for any other "\\?\" path it takes no plain form of.
std::optional<std::wstring> shell_form(const std::wstring& long_path, const std::wstring& mount);

// Makes the shell's file operation object, one for each file. The program
// the Windows tests run under Wine makes a stand-in instead, when they ask
// for one, that plays what the real object does on Windows.
HRESULT make_file_operation(IFileOperation** operation);

// Moves the file at `plain` (a full path the shell parses, shorter than
// MAX_PATH), which must be the file `file`, to the recycle bin through
// IFileOperation, with no window, no question and undo allowed; a version
// that refuses FOFX_RECYCLEONDELETE is asked again without it. The shell's
// item for the path must be that very file (a root typed in 8.3 short names
// comes back in long ones, so this asks the file system, not the text). Its
// progress sink stops the operation before the shell deletes for good a file
// that its bin cannot take (a drive without a bin, a file too large for it),
// and hears which item the bin received: a check that names this very file
// and costs the same whatever the bin holds.
ShellOutcome recycle_through_file_operation(const std::wstring& plain, const FileIdentity& file);

// Moves the file at `plain` to the recycle bin through SHFileOperationW with
// the classic record: no window, FO_DELETE, the path and an empty entry, no
// destination, flags FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO (0x54),
// and FOF_NOERRORUI, so that no error window waits for a click.
// Its answer tells nothing: where the bin cannot take the file, the shell
// deletes it for good and says it succeeded.
void recycle_through_shell_call(const std::wstring& plain);

// True when the recycle bin of `volume` (a drive's root, "C:\") answers a
// query. The query reads the whole bin, so it costs as much as the bin holds.
bool bin_answers(const std::wstring& volume);

// The user's settings for one drive's recycle bin, each where it is set: the
// drive's own (under the user's BitBucket\Volume\{volume GUID} key), and the
// policies, which an administrator sets for the user or for the machine.
struct BinSettings {
  std::optional<DWORD> nuke_on_delete;  // the drive's "Don't move files to the Recycle Bin"
  std::optional<DWORD> max_capacity;    // the drive's bin size, in MiB
  std::optional<DWORD> user_no_recycle, machine_no_recycle;      // policy NoRecycleFiles
  std::optional<DWORD> user_size_percent, machine_size_percent;  // policy RecycleBinSize
  std::optional<std::uint64_t> drive_bytes;                      // the drive's size, where told
};

// True when `settings` say the bin takes no file of `size` bytes: files are
// deleted at once (for the drive or by either policy), or the bin may hold
// less than the file (its own size, or either policy's share of the drive:
// where both policies set one, the smaller counts: a file that fits it fits
// whichever of the two Windows applies).
bool settings_refuse(const BinSettings& settings, std::uint64_t size);

// The settings of the bin of `volume` (a drive's root, "C:\"), read now:
// the user may change them while the program runs. A value that cannot be
// read is not set.
BinSettings bin_settings_of(const std::wstring& volume);

}  // namespace brelvanto
