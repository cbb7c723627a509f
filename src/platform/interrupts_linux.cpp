// Holding interrupts on Linux: every signal that would end the program is
// blocked, so one that arrives stays pending and is delivered, with its usual
// effect, when the hold ends. SIGXFSZ is ignored for the whole run instead: a
// file-size limit then makes a write fail (and the trash record be undone)
// rather than end the program halfway through writing it.
#include "platform/interrupts.h"

#include <csignal>
#include <initializer_list>

namespace brelvanto {
namespace {

constexpr int kHeld[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2,
                         SIGALRM, SIGPIPE, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL};

sigset_t held_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kHeld) sigaddset(&set, signal);
  return set;
}

}  // namespace

InterruptHold::InterruptHold() {
  static const bool file_size_limit_ignored = [] {
    struct sigaction now {};
    sigaction(SIGXFSZ, nullptr, &now);
    if (now.sa_handler == SIG_DFL) std::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)file_size_limit_ignored;
  sigset_t set = held_signals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

InterruptHold::~InterruptHold() {
  sigset_t set = held_signals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool stop_asked() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int signal : kHeld) {
    if (sigismember(&pending, signal) == 1) return true;
  }
  return false;
}

}  // namespace brelvanto
