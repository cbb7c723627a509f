// The test build's pause: the process stops itself at the step the test
// names, and goes on when the test sends SIGCONT.
#include "platform/seam.h"

#include <csignal>
#include <cstdlib>

namespace brelvanto {

void test_pause(std::string_view point) {
  const char* wanted = std::getenv("BRELVANTO_PAUSE_AT");
  if (wanted != nullptr && point == wanted) std::raise(SIGSTOP);
}

}  // namespace brelvanto
