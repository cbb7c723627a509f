// Holding interrupts on Windows. The console runs its control handlers
// (Ctrl-C, Ctrl-Break, the window closing, logoff, shutdown) on a thread of
// their own while the program goes on. The program's handler takes the hold's
// lock, so it waits while a hold is alive, then returns FALSE: the system's
// default handling ends the process, as it would have without the hold.
#include "platform/interrupts.h"

#include <windows.h>

namespace brelvanto {
namespace {

SRWLOCK hold_lock = SRWLOCK_INIT;

BOOL WINAPI on_console_event(DWORD) {
  // Never given back: the process is about to end, and a hold begun after
  // this one would be cut off half-way by that end.
  ::AcquireSRWLockExclusive(&hold_lock);
  return FALSE;
}

}  // namespace

InterruptHold::InterruptHold() {
  // Installed at the first hold: before it nothing needs holding, and a
  // function-local static is set up exactly once.
  static const bool installed = ::SetConsoleCtrlHandler(on_console_event, TRUE);
  (void)installed;
  ::AcquireSRWLockExclusive(&hold_lock);
}

InterruptHold::~InterruptHold() { ::ReleaseSRWLockExclusive(&hold_lock); }

}  // namespace brelvanto
