// A search pass: census, grouping, report, each consuming what the one before
// produced.
#include "dialogue/pass.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "disposal/report.h"
#include "search/census.h"
#include "search/grouping.h"

namespace brelvanto {

namespace {

// The halt of a pass whose reader broke.
std::unexpected<PassHalt> reader_broke(const ReaderFault& fault) {
  return std::unexpected(PassHalt{PassHalt::Cause::reader_broke, fault.code});
}

}  // namespace

PassEnd check_for_duplicates(const std::vector<NativePath>& dufilelist, const RunOptions& options,
                             std::istream& in, std::ostream& out, PassObserver& observer) {
  // With too few descriptors the walk would leave folders out unsaid, and
  // the pass would find too little: it stops instead.
  if (std::optional<std::size_t> free = descriptors_free(); free && *free < kLeastDescriptors) {
    return std::unexpected(PassHalt{PassHalt::Cause::descriptors_short, EMFILE});
  }
  // One reader, and on Linux one ring, serves the census's status calls and
  // the grouping's reads.
  std::unique_ptr<BatchReader> reader = make_batch_reader();
  return check_for_duplicates(dufilelist, options, in, out, observer, *reader);
}

PassEnd check_for_duplicates(const std::vector<NativePath>& dufilelist, const RunOptions& options,
                             std::istream& in, std::ostream& out, PassObserver& observer,
                             BatchReader& reader) {
  // A reader that broke has left the census or the grouping incomplete.
  SizeTable sizes = take_census(dufilelist, reader, observer);
  if (std::optional<ReaderFault> fault = reader.fault()) return reader_broke(*fault);
  Duplicates duplicates = find_duplicates(std::move(sizes), reader, observer);
  if (std::optional<ReaderFault> fault = reader.fault()) return reader_broke(*fault);
  std::expected<void, OutputLost> report =
      report_and_remove(duplicates, options, in, out, observer);
  if (!report) return std::unexpected(PassHalt{PassHalt::Cause::output_lost, report.error().error});
  return {};
}

}  // namespace brelvanto
