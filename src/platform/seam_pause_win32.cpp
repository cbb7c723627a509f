// The test build's pause on Windows, where a process cannot stop itself as a
// signal stops it on Linux: at each step the test names, the program makes a
// file of that step's name in the folder the test names, and goes on once the
// test has removed it.
#include "platform/seam.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/files_win32.h"

namespace brelvanto {

void test_pause(std::string_view point) {
  const char* wanted = std::getenv("BRELVANTO_PAUSE_AT");
  const wchar_t* folder = ::_wgetenv(L"BRELVANTO_PAUSE_DIR");
  if (wanted == nullptr || folder == nullptr) return;
  // The steps to stop at, separated by commas.
  std::string_view steps(wanted);
  bool named = false;
  for (std::size_t start = 0; start <= steps.size() && !named;) {
    std::size_t comma = std::min(steps.find(',', start), steps.size());
    named = steps.substr(start, comma - start) == point;
    start = comma + 1;
  }
  if (!named) return;
  std::wstring marker = joined(folder, widened(point, CP_UTF8));
  NativeHandle made(::CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  made.reset();
  while (::GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES) ::Sleep(10);
}

}  // namespace brelvanto
