// Windows only: the decisions made before and after a copy is handed to the
// shell. Whether the user's settings for a drive's bin take the file; what the
// shell's report of the one item means; and the plain path the shell is
// handed for a long one.
#include <gtest/gtest.h>

#include <windows.h>
#include <sherrors.h>

#include <cstdint>
#include <optional>
#include <string>

#include "disposal/shell_recycle_win32.h"

namespace brelvanto {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;
// A round 1000 MiB makes percentages exact: 1% is 10 MiB, with nothing lost to rounding at the
// boundary.
constexpr std::uint64_t kDrive = 1000 * kMiB;

TEST(settings_refuse, a_bin_that_would_delete_the_file_for_good_is_not_handed_it) {
  struct Case {
    const char* what;
    BinSettings settings;
    std::uint64_t size;
    bool refuses;
  };
  // Left as constructed: with no setting present, even a 500 MiB file must be accepted.
  BinSettings none;
  BinSettings nuke;
  nuke.nuke_on_delete = 1;
  // A value that is present but 0 must not refuse, so testing only whether the setting exists
  // would fail here.
  BinSettings nuke_off;
  nuke_off.nuke_on_delete = 0;
  BinSettings user_policy;
  user_policy.user_no_recycle = 1;
  BinSettings machine_policy;
  machine_policy.machine_no_recycle = 1;
  // The capacity counts MiB while file sizes are in bytes. The limit is inclusive: 2 admits
  // 2,097,152 bytes and refuses 2,097,153.
  BinSettings small;
  small.max_capacity = 2;
  BinSettings user_share;  // 1% of 1000 MiB: 10 MiB
  user_share.user_size_percent = 1;
  user_share.drive_bytes = kDrive;
  // Copied for its drive size. The user's 1% has to be cleared, or it would refuse the 11 MiB file
  // by itself and the machine's field would go untested.
  BinSettings machine_share = user_share;
  machine_share.user_size_percent.reset();
  machine_share.machine_size_percent = 1;
  // 50% allows 500 MiB and 1% allows 10 MiB, so the 11 MiB file is refused only if the smaller
  // share wins.
  BinSettings both_shares = user_share;  // the user's 50%, the machine's 1%
  both_shares.user_size_percent = 50;
  both_shares.machine_size_percent = 1;
  // A percentage without a drive size gives no byte limit, and the expected answer is then to
  // accept.
  BinSettings share_unknown_drive = user_share;
  share_unknown_drive.drive_bytes.reset();
  // A file as large as the drive, 1000 MiB, must still pass when the share is above 100%.
  BinSettings share_over_all = user_share;
  share_over_all.user_size_percent = 250;
  for (const Case& c : {
           Case{"nothing set", none, 500 * kMiB, false},
           Case{"the drive deletes at once", nuke, 1, true},
           Case{"the drive's setting off", nuke_off, 1, false},
           Case{"the user's policy deletes at once", user_policy, 1, true},
           Case{"the machine's policy deletes at once", machine_policy, 1, true},
           Case{"a file the drive's bin holds", small, 2 * kMiB, false},
           Case{"a file larger than the drive's bin", small, 2 * kMiB + 1, true},
           Case{"a file within the user's share", user_share, 10 * kMiB, false},
           Case{"a file past the user's share", user_share, 11 * kMiB, true},
           Case{"a file past the machine's share", machine_share, 11 * kMiB, true},
           Case{"the smaller share counts", both_shares, 11 * kMiB, true},
           Case{"a share of a drive of unknown size", share_unknown_drive, 11 * kMiB, false},
           Case{"a share over the whole drive", share_over_all, kDrive, false},
       }) {
    EXPECT_EQ(settings_refuse(c.settings, c.size), c.refuses) << c.what;
  }
}

TEST(answer_of, only_a_deletion_that_left_a_bin_item_and_nothing_aborted_is_recycled) {
  struct Case {
    const char* what;
    ShellReport report;
    ShellAnswer answer;
    HRESULT result;
  };
  // Builds a report in which the sink was told of the item's end. The defaults describe a run that
  // succeeded with nothing aborted, so a row spells out only what departs from that.
  auto heard = [](HRESULT deleted, bool item, bool aborted = false, HRESULT performed = S_OK) {
    ShellReport report;
    report.heard = true;
    report.deleted = deleted;
    report.bin_item = item;
    report.aborted = aborted;
    report.performed = performed;
    return report;
  };
  // An overall S_OK proves nothing without word of the item, so this must not count as recycled.
  ShellReport silent_abort;  // no PostDeleteItem, S_OK, the flag set
  silent_abort.aborted = true;
  // Differs from `failed_before` only in the code: E_NOTIMPL means unavailable, with S_OK as the
  // result, while E_FAIL means not recycled and is passed on.
  ShellReport stub;
  stub.performed = E_NOTIMPL;
  // The deletion code here is S_OK, so the expected cancel code can only come from `performed`.
  ShellReport refused = heard(S_OK, false, true, COPYENGINE_E_USER_CANCELLED);
  refused.refused = true;
  ShellReport failed_before;
  failed_before.performed = E_FAIL;
  const HRESULT in_use = COPYENGINE_E_SHARING_VIOLATION_SRC;
  // The ignored and skipped codes are success codes, so a check for failure alone would let them
  // through; the missing bin item is what tells them from a recycled file.
  for (const Case& c : {
           Case{"recycled", heard(S_OK, true), ShellAnswer::recycled, S_OK},
           Case{"an item, but the flag set", heard(S_OK, true, true), ShellAnswer::not_recycled,
                S_OK},
           Case{"ignored, no item", heard(COPYENGINE_S_USER_IGNORED, false),
                ShellAnswer::not_recycled, COPYENGINE_S_USER_IGNORED},
           Case{"children skipped, no item", heard(COPYENGINE_S_DONT_PROCESS_CHILDREN, false),
                ShellAnswer::not_recycled, COPYENGINE_S_DONT_PROCESS_CHILDREN},
           Case{"ignored with the flag set", heard(COPYENGINE_S_USER_IGNORED, false, true),
                ShellAnswer::not_recycled, COPYENGINE_S_USER_IGNORED},
           Case{"S_OK, nothing heard, the flag set", silent_abort, ShellAnswer::not_recycled, S_OK},
           Case{"deleted with no bin item", heard(S_OK, false), ShellAnswer::not_recycled, S_OK},
           Case{"the deletion failed", heard(in_use, false, false, in_use),
                ShellAnswer::not_recycled, in_use},
           Case{"the operation failed first", failed_before, ShellAnswer::not_recycled, E_FAIL},
           Case{"the sink stopped it", refused, ShellAnswer::refused, COPYENGINE_E_USER_CANCELLED},
           Case{"a stub", stub, ShellAnswer::unavailable, S_OK},
       }) {
    ShellOutcome outcome = answer_of(c.report);
    EXPECT_EQ(outcome.answer, c.answer) << c.what;
    EXPECT_EQ(outcome.result, c.result) << c.what;
  }
}

TEST(shell_form, the_shell_gets_a_plain_path_it_parses_or_none) {
  const std::wstring volume = L"\\\\?\\Volume{5b1f6a2e-0000-4c1d-9a00-100000000000}\\";
  struct Case {
    std::wstring long_path;
    std::wstring mount;
    std::optional<std::wstring> plain;
  };
  // The row with a lower-case "volume" requires the prefix to match in either case. A device path
  // has no plain form, and a path that is already plain comes back unchanged.
  for (const Case& c : {
           Case{L"\\\\?\\C:\\t\\copy", L"", L"C:\\t\\copy"},
           Case{L"\\\\?\\UNC\\server\\share\\copy", L"", L"\\\\server\\share\\copy"},
           Case{volume + L"t\\copy", L"D:\\", L"D:\\t\\copy"},
           Case{volume + L"t\\copy", L"C:\\mnt\\disk\\", L"C:\\mnt\\disk\\t\\copy"},
           Case{L"\\\\?\\volume{5b1f6a2e-0000-4c1d-9a00-100000000000}\\t\\copy", L"E:\\",
                L"E:\\t\\copy"},
           Case{volume + L"t\\copy", L"", std::nullopt},  // mounted nowhere
           Case{L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\copy", L"", std::nullopt},
           Case{L"C:\\t\\copy", L"", L"C:\\t\\copy"},
       }) {
    EXPECT_EQ(shell_form(c.long_path, c.mount), c.plain);
  }
  // The root comes back with its closing backslash, and a drive-letter path gives an empty string
  // rather than its drive.
  EXPECT_EQ(volume_named_by_guid(volume + L"t\\copy"), volume);
  EXPECT_EQ(volume_named_by_guid(L"\\\\?\\C:\\t\\copy"), L"");
}

}  // namespace
}  // namespace brelvanto
