// Step 2 of the grouping: split the partitions of a bucket into classes of
// files equal byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "search/funnel.h"
#include "search/reading.h"

namespace brelvanto::funnel {

// Files read side by side at most, before a partition is fingerprinted first.
constexpr std::size_t kMaxOpenFiles = 256;

// What the comparisons of a pass share: the reader, the progress, and how
// many files may be open side by side. That starts at a fixed number and is
// lowered for the rest of the pass where the system gives fewer descriptors.
struct Comparing {
  BatchReader& reader;
  Headway& headway;
  std::size_t open_budget = kMaxOpenFiles;
};

// The classes of equal content within each partition, each in walk order and
// numbered in `content_class`.
std::vector<FileSet> classify(std::vector<Candidate>& files, const std::vector<FileSet>& partitions,
                              std::uint64_t size, Comparing& with);

}  // namespace brelvanto::funnel
