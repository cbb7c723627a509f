// Processors without a vector unit the lanes are written for: every message
// takes the platform's MD5 one after another.
#include "search/md5_lanes.h"

namespace brelvanto::md5_lanes {

bool available() { return false; }

void compress(States& /*states*/, const std::array<const std::byte*, kLanes>& /*blocks*/) {}

}  // namespace brelvanto::md5_lanes
