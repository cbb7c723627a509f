// Holding interrupts on Windows. The console runs its control handlers
// (Ctrl-C, Ctrl-Break, the window closing) on a thread of their own while the
// program goes on. Logoff and shutdown are not held: a console program that
// loads user32, as the shell's libraries do, is not sent those events, and
// the system ends it with the session, possibly in the middle of a removal
// and before its line is written. The program's handler says at once
// that the program is stopping, then takes the hold's lock, so it waits while
// a hold is alive, and returns FALSE: the system's default handling ends the
// process, as it would have without the hold. The lock alone would not do:
// it is not fair, and the program, letting go of it between two removals and
// taking it again at once, could win it every time until the last removal.
// So a hold begun once the program is stopping never begins: it waits for
// the end the handler brings. Once no removal is under way, it writes the
// words the program left for an interrupt to the console.
#include "platform/interrupts.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/seam.h"
#include "platform/terminal.h"

namespace brelvanto {
namespace {

SRWLOCK hold_lock = SRWLOCK_INIT;
std::atomic<bool> stopping{false};
SRWLOCK said_lock = SRWLOCK_INIT;
std::string said;  // under said_lock

BOOL WINAPI on_console_event(DWORD) {
  stopping.store(true);
  test_pause("interrupt-heard");
  // Never given back: the process is about to end, and a hold begun after
  // this one would be cut off half-way by that end.
  ::AcquireSRWLockExclusive(&hold_lock);
  ::AcquireSRWLockShared(&said_lock);
  if (!said.empty()) write_to_terminal(said);
  ::ReleaseSRWLockShared(&said_lock);
  return FALSE;
}

void install_handler() {
  // Installed once: a function-local static is set up exactly once.
  static const bool installed = ::SetConsoleCtrlHandler(on_console_event, TRUE);
  (void)installed;
}

// Waits for the end the console handler brings.
[[noreturn]] void wait_for_the_end() {
  for (;;) ::Sleep(INFINITE);
}

}  // namespace

InterruptHold::InterruptHold() {
  // Installed at the first hold, or before where words were left for an
  // interrupt: before that nothing needs holding.
  install_handler();
  if (stopping.load()) wait_for_the_end();
  ::AcquireSRWLockExclusive(&hold_lock);
  // The handler may have said so while this waited for the lock.
  if (stopping.load()) {
    ::ReleaseSRWLockExclusive(&hold_lock);
    wait_for_the_end();
  }
}

InterruptHold::~InterruptHold() { ::ReleaseSRWLockExclusive(&hold_lock); }

bool stop_asked() { return stopping.load(); }

void say_when_interrupted(std::string_view text) {
  install_handler();
  ::AcquireSRWLockExclusive(&said_lock);
  said.assign(text.substr(0, 4095));
  ::ReleaseSRWLockExclusive(&said_lock);
}

}  // namespace brelvanto
