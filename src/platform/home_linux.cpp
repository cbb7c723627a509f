// The home folder on Linux, as a shell finds it.
#include "platform/home.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace brelvanto {

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  if (const passwd* entry = ::getpwuid(::getuid());
      entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir == '/') {
    return entry->pw_dir;
  }
  return "";
}

}  // namespace brelvanto
