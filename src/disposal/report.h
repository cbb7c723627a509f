// The report stage: the last stage of a search pass.
#pragma once

#include <expected>
#include <iosfwd>
#include <vector>

#include "common/pass_observer.h"
#include "common/types.h"

namespace brelvanto {

// Standard output refused a line: `error` is the system's error number, 0
// when unknown.
struct OutputLost {
  int error = 0;
};

// Prints every group of `duplicates` and, as `options` say, removes each
// group's extra copies at once (for good, or to the trash) or lists them and
// asks once at the end what to do with all of them. The first member of a
// group is never removed. Every removal first checks that both the copy and
// the kept file are still the files that were compared; a removal that does
// not happen gets a line saying so, and the others go on. `observer` hears the
// scale of what was listed before the question, and of what was removed.
// When standard output stops taking lines, no further removal is started: a
// removal whose line could not be written is the last one, and the report
// ends there, failing with `OutputLost`.
std::expected<void, OutputLost> report_and_remove(const Duplicates& duplicates,
                                                  const RunOptions& options, std::istream& in,
                                                  std::ostream& out, PassObserver& observer);

}  // namespace brelvanto
