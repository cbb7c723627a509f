// Windows only: the full forms of a path that the platform files need.
#pragma once

#include <string>

namespace brelvanto {

// The path made absolute by the system; the text as it is if that fails.
std::wstring full_path(const std::wstring& text);

// The "\\?\" form of the full path, which lifts the MAX_PATH limit; a path
// already in that form is returned as it is.
std::wstring long_form(const std::wstring& text);

}  // namespace brelvanto
