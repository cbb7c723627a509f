// Windows only: when the shell's file operation object counts as missing, so
// that the classic call, which deletes for good what a bin cannot take, may
// recycle instead. Only a system without the object gets there.
#include <gtest/gtest.h>

#include <windows.h>

#include "disposal/shell_recycle_win32.h"

namespace brelvanto {
namespace {

TEST(lacks_file_operation, only_a_missing_object_sends_a_copy_to_the_classic_call) {
  struct Case {
    HRESULT result;
    const char* what;
    bool lacks;
  };
  for (const Case& c : {
           Case{E_NOTIMPL, "a stub (Wine)", true},
           Case{REGDB_E_CLASSNOTREG, "no such class", true},
           Case{CLASS_E_CLASSNOTAVAILABLE, "the class not available", true},
           Case{RPC_E_CHANGED_MODE, "COM set up in the other model", false},
           Case{E_INVALIDARG, "a flag refused", false},
           Case{E_ACCESSDENIED, "access denied", false},
           Case{E_OUTOFMEMORY, "no memory", false},
           Case{E_FAIL, "any other failure", false},
       }) {
    EXPECT_EQ(lacks_file_operation(c.result), c.lacks) << c.what;
  }
}

}  // namespace
}  // namespace brelvanto
