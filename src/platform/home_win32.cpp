// The home folder on Windows: the user's profile folder.
#include "platform/home.h"

#include <cstdlib>

#include "platform/text.h"

namespace brelvanto {

std::string home_folder() {
  const wchar_t* home = ::_wgetenv(L"USERPROFILE");
  return home != nullptr ? path_to_text(home) : "";
}

}  // namespace brelvanto
