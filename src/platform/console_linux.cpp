// On Linux the terminal already speaks UTF-8 bytes, as pipes do.
#include "platform/console.h"

#include <iostream>

namespace brelvanto {

void prepare_console() { std::ios::sync_with_stdio(false); }

std::istream& console_input() { return std::cin; }

}  // namespace brelvanto
