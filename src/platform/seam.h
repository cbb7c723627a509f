// A step the end-to-end tests can stop the program at, to change the file
// system between a check and the act that relies on it.
#pragma once

#include <string_view>

namespace brelvanto {

// In the test build (BRELVANTO_TEST_SEAMS), stops the process with SIGSTOP
// when the environment variable BRELVANTO_PAUSE_AT names `point`, so that the
// test can act and then continue it with SIGCONT. In every other build it
// does nothing. The points: "before-removal", after a copy's last check and
// before it is moved; "after-record", after its trash record was written and
// before it is moved into the trash; "after-set-aside", after it was moved
// (aside, or into the trash) and before what arrived is checked.
void test_pause(std::string_view point);

}  // namespace brelvanto
