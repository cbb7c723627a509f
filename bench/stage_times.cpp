// The two stages of a search timed apart, pass after pass over one tree: the
// census, and the grouping that follows it, each through the reader named.
// The pass's own overhead (the process, the report) is left out, so a change
// to one stage shows in that stage's figure alone.
//
// usage: stage_times TREE [PASSES] [READER]
// where READER is "pass" (the reader a pass makes, the default), "ring" (the
// same, made to take every census status through the ring) or "plain".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "common/pass_observer.h"
#include "search/census.h"
#include "search/grouping.h"
#include "search/reading_linux.h"

namespace {

using brelvanto::BatchReader;

std::unique_ptr<BatchReader> reader_named(const std::string& name) {
  if (name == "plain") return brelvanto::plain_batch_reader();
  if (name == "ring") {
    return brelvanto::make_batch_reader(io_uring_queue_init, io_uring_submit_and_wait,
                                        std::chrono::nanoseconds(0));
  }
  return brelvanto::make_batch_reader();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: stage_times TREE [PASSES] [pass|ring|plain]\n");
    return 2;
  }
  int passes = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string which = argc > 3 ? argv[3] : "pass";
  for (int pass = 0; pass < passes; ++pass) {
    brelvanto::PassObserver quiet;
    std::unique_ptr<BatchReader> reader = reader_named(which);
    auto started = std::chrono::steady_clock::now();
    brelvanto::SizeTable sizes = brelvanto::take_census({argv[1]}, *reader, quiet);
    double census = seconds_since(started);
    std::size_t candidates = 0;
    for (const brelvanto::SizeBucket& bucket : sizes.buckets) candidates += bucket.files.size();
    started = std::chrono::steady_clock::now();
    brelvanto::Duplicates found = brelvanto::find_duplicates(std::move(sizes), *reader, quiet);
    double grouping = seconds_since(started);
    std::printf("%s (%s): census %.3f s, grouping %.3f s, %zu candidates, %zu groups\n",
                reader->name(), which.c_str(), census, grouping, candidates, found.groups.size());
  }
  return 0;
}
