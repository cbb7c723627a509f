// The one way the program asks its user anything.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "common/pass_observer.h"

namespace brelvanto {

// Writes `prompt` without a line end, flushes, and returns the next line of
// `in` without its "\n" (and a "\r" before it). Nothing else is trimmed. At end
// of input the reply is whatever was read, which is empty when nothing was.
std::string ask(std::string_view prompt, std::istream& in, std::ostream& out);

// The same, once `observer` has heard the question.
std::string ask(std::string_view prompt, std::istream& in, std::ostream& out,
                PassObserver& observer);

}  // namespace brelvanto
