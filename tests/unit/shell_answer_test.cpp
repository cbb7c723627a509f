// Windows only: what the answers of the shell's file operation mean. When the
// object counts as missing, so that the classic call, which deletes for good
// what a bin cannot take, may recycle instead (only a system without the
// object gets there); and which system error a failure stands for.
#include <gtest/gtest.h>

#include <windows.h>
#include <sherrors.h>

#include <optional>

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

TEST(windows_error_of, the_copy_engine_says_what_the_system_would) {
  struct Case {
    HRESULT result;
    std::optional<DWORD> error;
  };
  for (const Case& c : {
           Case{HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), ERROR_ACCESS_DENIED},
           Case{COPYENGINE_E_ACCESS_DENIED_SRC, ERROR_ACCESS_DENIED},
           Case{COPYENGINE_E_REQUIRES_ELEVATION, ERROR_ACCESS_DENIED},
           Case{COPYENGINE_E_SHARING_VIOLATION_SRC, ERROR_SHARING_VIOLATION},
           Case{COPYENGINE_E_PATH_TOO_DEEP_SRC, ERROR_FILENAME_EXCED_RANGE},
           Case{COPYENGINE_E_DISK_FULL, ERROR_DISK_FULL},
           Case{COPYENGINE_E_RECYCLE_BIN_NOT_FOUND, std::nullopt},
           Case{E_FAIL, std::nullopt},
       }) {
    EXPECT_EQ(windows_error_of(c.result), c.error) << std::hex << c.result;
  }
}

}  // namespace
}  // namespace brelvanto
