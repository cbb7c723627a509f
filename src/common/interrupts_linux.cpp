// Holding interrupts on Linux: the signals are blocked, so one that arrives
// stays pending and is delivered, with its usual effect, when they are
// unblocked at the end of the hold.
#include "common/interrupts.h"

#include <csignal>

namespace brelvanto {
namespace {

sigset_t held_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

InterruptHold::InterruptHold() {
  sigset_t set = held_signals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

InterruptHold::~InterruptHold() {
  sigset_t set = held_signals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace brelvanto
