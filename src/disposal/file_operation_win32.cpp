// The shell's own file operation object. This file holds nothing else, so
// that the program the Windows tests run can put its stand-in in its place
// (see CMakeLists.txt).
#include "disposal/shell_recycle_win32.h"

namespace brelvanto {

HRESULT make_file_operation(IFileOperation** operation) {
  return ::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(operation));
}

}  // namespace brelvanto
