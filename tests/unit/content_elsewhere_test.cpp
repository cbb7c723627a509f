// Windows only: which files the search leaves unread because their content is
// not on this machine. Reading an online-only cloud file downloads it, undoing
// the user's "free up space"; reading a file on tape recalls it.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/files_win32.h"

namespace brelvanto {
namespace {

TEST(content_elsewhere, only_files_kept_off_this_machine_are_left_unread) {
  struct Case {
    DWORD attributes;
    const char* what;
    bool elsewhere;
  };
  for (const Case& c : {
           Case{FILE_ATTRIBUTE_NORMAL, "an ordinary file", false},
           Case{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, "a read-only file", false},
           Case{kAttributePinned | FILE_ATTRIBUTE_REPARSE_POINT,
                "a cloud file kept on this machine", false},
           Case{FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED, "a sparse, compressed file",
                false},
           Case{kAttributeRecallOnDataAccess | FILE_ATTRIBUTE_REPARSE_POINT | kAttributeUnpinned,
                "an online-only cloud file", true},
           Case{kAttributeRecallOnOpen, "a file fetched when opened", true},
           Case{FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_ARCHIVE, "a file on tape", true},
       }) {
    EXPECT_EQ(content_elsewhere(c.attributes), c.elsewhere) << c.what;
  }
}

}  // namespace
}  // namespace brelvanto
