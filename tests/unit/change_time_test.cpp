// Windows only: the volumes whose files have no change time, where a copy and
// the kept file are compared once more before the copy goes.
#include <gtest/gtest.h>

#include <windows.h>

#include "disposal/checked_copy_win32.h"

namespace brelvanto {
namespace {

TEST(lacks_change_time, fat_volumes_and_untold_times_have_none) {
  constexpr std::int64_t kTold = 1'700'000'000'000'000'000;
  struct Case {
    const wchar_t* file_system;
    std::int64_t change_time_ns;
    bool lacks;
  };
  for (const Case& c : {
           Case{L"NTFS", kTold, false},
           Case{L"ReFS", kTold, false},
           Case{L"", kTold, false},  // the volume would not say
           Case{L"NTFS", 0, true},   // a share that tells no change time
           Case{L"FAT", kTold, true},
           Case{L"FAT32", kTold, true},
           Case{L"exFAT", kTold, true},
           Case{L"EXFAT", kTold, true},
       }) {
    EXPECT_EQ(lacks_change_time(c.file_system, c.change_time_ns), c.lacks)
        << static_cast<const void*>(c.file_system) << " " << c.change_time_ns;
  }
}

}  // namespace
}  // namespace brelvanto
