// Holding off the user's interrupts while one file is being removed, and
// what the terminal shows when one ends the program.
#pragma once

#include <string_view>

namespace brelvanto {

// While one is alive, SIGINT, SIGTERM, SIGHUP and every other signal that
// would end the program (on Windows, the console's Ctrl-C, Ctrl-Break and
// close events) are held. One that arrived meanwhile takes effect, as it
// would have, when the hold ends; whatever the holder wrote must be flushed
// before then. Holds do not nest.
class InterruptHold {
 public:
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
};

// True once an interrupt has come that a hold keeps waiting: a long check
// made inside a hold gives up on it, so that the removal under way ends,
// with its line, in the time a closing console window allows (5 seconds).
bool stop_asked();

// From now on, an interrupt that ends the program (SIGINT, SIGQUIT or
// SIGTERM; on Windows the console's events) first writes `text` to standard
// error's terminal; an empty text writes nothing. The program still ends
// as it would have, by the signal's default action. Since a removal holds
// interrupts until it is over, a text set within the hold, once the removal
// is known, is the one shown when the interrupt came during that removal.
// Texts longer than 4,095 bytes are cut to that length.
void say_when_interrupted(std::string_view text);

}  // namespace brelvanto
