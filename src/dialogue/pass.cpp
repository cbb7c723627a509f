// A search pass: census, grouping, report, each consuming what the one before
// produced.
#include "dialogue/pass.h"

#include <utility>

#include "disposal/report.h"
#include "search/census.h"
#include "search/grouping.h"

namespace brelvanto {

ReportEnd check_for_duplicates(const std::vector<NativePath>& dufilelist, const RunOptions& options,
                               std::istream& in, std::ostream& out, PassObserver& observer) {
  // One reader, and on Linux one ring, serves the census's status calls and
  // the grouping's reads.
  std::unique_ptr<BatchReader> reader = make_batch_reader();
  SizeTable sizes = take_census(dufilelist, *reader, observer);
  Duplicates duplicates = find_duplicates(std::move(sizes), *reader, observer);
  return report_and_remove(duplicates, options, in, out, observer);
}

}  // namespace brelvanto
