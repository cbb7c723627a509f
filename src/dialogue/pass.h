// One complete search pass.
#pragma once

#include <expected>
#include <iosfwd>
#include <vector>

#include "common/pass_observer.h"
#include "common/types.h"
#include "disposal/report.h"
#include "search/reading.h"

namespace brelvanto {

// Why the passes stopped before their end, nothing removed from then on:
// standard output refused a line (see `report_and_remove`), the reader broke
// before the report began, or the process had too few descriptors free to
// search at all (fewer than kLeastDescriptors), so that nothing at all was
// removed. `error` is the system's error number, 0 when unknown.
struct PassHalt {
  enum class Cause { output_lost, reader_broke, descriptors_short };
  Cause cause = Cause::output_lost;
  int error = 0;
};

// How a pass, or the run of passes, ended.
using PassEnd = std::expected<void, PassHalt>;

// Walks the roots into the size census, narrows it to groups of identical
// files, and reports and removes their copies as `options` say. Nothing is kept
// from one pass to the next. `observer` hears how far it has come.
PassEnd check_for_duplicates(const std::vector<NativePath>& dufilelist, const RunOptions& options,
                             std::istream& in, std::ostream& out, PassObserver& observer);

// The same with `reader` for the census's status calls and the grouping's
// reads: a pass whose reader breaks halts before its report.
PassEnd check_for_duplicates(const std::vector<NativePath>& dufilelist, const RunOptions& options,
                             std::istream& in, std::ostream& out, PassObserver& observer,
                             BatchReader& reader);

}  // namespace brelvanto
