// Holding off the user's interrupts while one file is being removed.
#pragma once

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

}  // namespace brelvanto
