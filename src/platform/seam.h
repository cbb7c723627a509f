// A step the end-to-end tests can stop the program at, to change the file
// system between a check and the act that relies on it.
#pragma once

#include <string_view>

namespace brelvanto {

// In the test build (BRELVANTO_TEST_SEAMS), stops the process with SIGSTOP
// when the environment variable BRELVANTO_PAUSE_AT names `point`, so that the
// test can act and then continue it with SIGCONT. On Windows, whose test
// program is brelvanto_paused.exe, BRELVANTO_PAUSE_AT may name several points
// separated by commas, and each makes a file of its name in the folder
// BRELVANTO_PAUSE_DIR names and waits until the test removes it. In every
// other build it does nothing. The points: "before-grouping", after the
// census and before the first folder is held open for the grouping's reads;
// "before-removal", after a copy's last check and before it is moved;
// "after-record", after its trash record was written and before it is moved
// into the trash; "after-set-aside", after it was moved (aside, or into the
// trash) and before what arrived is checked; "before-unlink", after what
// arrived and the kept file were checked and before the copy is unlinked or
// its trashing is final; on Windows "interrupt-heard", once the console's
// handler has heard an interrupt and before it waits for the removal under
// way.
void test_pause(std::string_view point);

}  // namespace brelvanto
