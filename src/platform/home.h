// The user's home folder: where the home trash lies, and what a "~" typed at
// a shell stands for.
#pragma once

#include <string>

namespace brelvanto {

// The home folder as UTF-8 text, an absolute path; empty when there is none
// to tell. On Linux $HOME when it is absolute, else the password database's;
// on Windows %USERPROFILE%.
std::string home_folder();

}  // namespace brelvanto
