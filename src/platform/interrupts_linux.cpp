// Holding interrupts on Linux: every signal that would end the program is
// blocked, so one that arrives stays pending and is delivered, with its usual
// effect, when the hold ends. SIGXFSZ is ignored for the whole run instead: a
// file-size limit then makes a write fail (and the trash record be undone)
// rather than end the program halfway through writing it.
//
// The words an interrupt leaves are written by a handler of the signals that
// end a program at a person's request, which then lets the signal's default
// action end it. A handler may only make async-signal-safe calls: the text is
// made beforehand, in one of two buffers taken in turn, so that the one the
// handler reads is never the one being written.
#include "platform/interrupts.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>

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

constexpr int kEnding[] = {SIGINT, SIGQUIT, SIGTERM};

struct Said {
  std::array<char, 4095> text{};
  std::size_t size = 0;
};

std::array<Said, 2> said;
std::atomic<int> said_now{0};  // the buffer the handler reads
static_assert(std::atomic<int>::is_always_lock_free);

// Which of kEnding have the handler, set before any of them can run it.
std::array<bool, std::size(kEnding)> handled_here{};

extern "C" void on_ending_signal(int signal) {
  int saved_errno = errno;
  const Said& now = said[static_cast<std::size_t>(said_now.load())];
  std::size_t written = 0;
  while (written < now.size) {
    ssize_t n = ::write(STDERR_FILENO, now.text.data() + written, now.size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // Every ending signal is back to its default action (this one by
  // SA_RESETHAND): the signal raised again, or another one waiting, ends the
  // program once this handler returns, and the words are written once.
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  for (std::size_t i = 0; i < handled_here.size(); ++i) {
    if (handled_here[i]) ::sigaction(kEnding[i], &by_default, nullptr);
  }
  errno = saved_errno;
  ::raise(signal);
}

// Installs the handler for each ending signal that is not ignored: a program
// started with interrupts ignored (in the background, under nohup) keeps
// ignoring them.
void install_handler() {
  for (std::size_t i = 0; i < handled_here.size(); ++i) {
    int signal = kEnding[i];
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
    struct sigaction handled {};
    handled.sa_handler = on_ending_signal;
    // Another ending signal waits while the text is written, so that it is
    // never written twice, one inside the other.
    sigemptyset(&handled.sa_mask);
    for (int other : kEnding) sigaddset(&handled.sa_mask, other);
    handled.sa_flags = SA_RESETHAND | SA_RESTART;
    handled_here[i] = ::sigaction(signal, &handled, nullptr) == 0;
  }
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

void say_when_interrupted(std::string_view text) {
  static const bool installed = [] {
    install_handler();
    return true;
  }();
  (void)installed;
  int next = 1 - said_now.load();
  Said& buffer = said[static_cast<std::size_t>(next)];
  buffer.size = std::min(text.size(), buffer.text.size());
  std::copy_n(text.begin(), buffer.size, buffer.text.begin());
  said_now.store(next);
}

}  // namespace brelvanto
