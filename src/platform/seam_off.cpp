// Outside the test build the program has no step to stop at.
#include "platform/seam.h"

namespace brelvanto {

void test_pause(std::string_view) {}

}  // namespace brelvanto
