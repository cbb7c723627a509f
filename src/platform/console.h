// The console the dialogue talks through.
#pragma once

#include <iosfwd>

namespace brelvanto {

// Sets standard output up so that the program's UTF-8 text shows as written
// in a console, whatever its code page (which is left as it was), and no line
// end is translated.
void prepare_console();

// The stream answers are read from: typed text arrives as UTF-8 whatever the
// console's own encoding. Redirected input is taken as the bytes it holds on
// Linux; on Windows a line that is not valid UTF-8 is read in the console's
// input code page.
std::istream& console_input();

}  // namespace brelvanto
