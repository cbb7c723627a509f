#include "platform/trash_names.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace brelvanto {
namespace {

struct NameCase {
  std::string_view name;
  TrashFolderName says;
};

// The name as the platform's wide listing gives it, one ASCII letter a unit.
std::wstring widened(std::string_view name) { return {name.begin(), name.end()}; }

TEST(trash_folder_name, knows_trash_and_snapshots_of_other_systems_in_any_case) {
  const NameCase cases[] = {
      {".Trashes", TrashFolderName::yes},
      {".TRASHES", TrashFolderName::yes},
      {"#recycle", TrashFolderName::yes},
      {"#Recycle", TrashFolderName::yes},
      {"@Recycle", TrashFolderName::yes},
      {"@recycle", TrashFolderName::yes},
      {".recycle", TrashFolderName::yes},
      {".snapshots", TrashFolderName::yes},
      {".zfs", TrashFolderName::yes},
      {".ZFS", TrashFolderName::yes},
      {"#snapshot", TrashFolderName::yes},
      {"@Recently-Snapshot", TrashFolderName::yes},
      {"@recently-snapshot", TrashFolderName::yes},
      {".snapshot", TrashFolderName::yes},
      {"~snapshot", TrashFolderName::yes},
      {"~SNAPSHOT", TrashFolderName::yes},
      {"$RECYCLE.BIN", TrashFolderName::yes},
      {"Recycled", TrashFolderName::yes},
      // The freedesktop.org names keep their case.
      {".Trash", TrashFolderName::yes},
      {".Trash-1000", TrashFolderName::yes},
      {".trash", TrashFolderName::no},
      {".TRASH-1000", TrashFolderName::no},
      {"Trash", TrashFolderName::if_halves},
      {"trash", TrashFolderName::no},
      // Names that only come near.
      {"recycle", TrashFolderName::no},
      {"#recycled", TrashFolderName::no},
      {".snapshots-old", TrashFolderName::no},
      {"snapshot", TrashFolderName::no},
      {".zf", TrashFolderName::no},
      {".Trashcan", TrashFolderName::no},
      {"", TrashFolderName::no},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(trash_folder_name(c.name), c.says) << c.name;
    EXPECT_EQ(trash_folder_name(std::wstring_view(widened(c.name))), c.says) << c.name;
  }
}

TEST(trash_folder_name, takes_no_letter_outside_ascii_for_one_inside) {
  // U+0165 and U+0123 have the low bytes of 'e' and '#': a wide name is
  // never cut down to them. Nor does a byte of UTF-8 pass for a letter.
  EXPECT_EQ(trash_folder_name(std::wstring_view(L"#recycl\u0165")), TrashFolderName::no);
  EXPECT_EQ(trash_folder_name(std::wstring_view(L"\u0123recycle")), TrashFolderName::no);
  EXPECT_EQ(trash_folder_name(std::string_view("#recycl\xc3\xa9")), TrashFolderName::no);
}

}  // namespace
}  // namespace brelvanto
