// Step 1 of the grouping: sample the files of a bucket, to part those that
// cannot share content before any is compared.
#pragma once

#include <vector>

#include "search/census.h"
#include "search/funnel.h"
#include "search/reading.h"

namespace brelvanto::funnel {

// Whether the small files of a bucket are kept whole once read.
bool keeps_whole(const SizeBucket& bucket);

// Reads, in one batch, the heads of every sampled file of `work` (each small
// file whole, into a buffer of its own if it is to be kept): their keys, and
// the stamps and creation times of those read with their status first (all
// but the heads of large files read through the ring; see
// ReadJob::sorts_only). A file that cannot be read, or is found no longer a
// regular file of the size it was counted with, gets no key.
void read_heads(std::vector<BucketWork>& work, BatchReader& reader);

// The partitions of a bucket: its files grouped by their heads, then, among
// files whose heads match, by their tails. Keys that merely collide put
// different files in one partition, to be parted when their contents are
// compared.
std::vector<FileSet> sample(BucketWork& work, BatchReader& reader);

}  // namespace brelvanto::funnel
