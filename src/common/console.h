// The console the dialogue talks through.
#pragma once

#include <iosfwd>

namespace brelvanto {

// Sets the console up so that the program's UTF-8 text shows as written and
// no line end is translated.
void prepare_console();

// The stream answers are read from: typed text arrives as UTF-8 whatever the
// console's own encoding, and redirected input as the bytes it holds.
std::istream& console_input();

}  // namespace brelvanto
