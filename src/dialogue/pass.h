// One complete search pass.
#pragma once

#include <iosfwd>
#include <vector>

#include "common/pass_observer.h"
#include "common/types.h"
#include "disposal/report.h"

namespace brelvanto {

// Walks the roots into the size census, narrows it to groups of identical
// files, and reports and removes their copies as `options` say. Nothing is kept
// from one pass to the next. `observer` hears how far it has come. Says
// whether standard output took every line (see `report_and_remove`).
ReportEnd check_for_duplicates(const std::vector<NativePath>& dufilelist, const RunOptions& options,
                               std::istream& in, std::ostream& out, PassObserver& observer);

}  // namespace brelvanto
