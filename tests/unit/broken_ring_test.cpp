// A ring that breaks in the middle of a pass: the reader stops, says why,
// and the pass halts before its report, so that nothing is removed.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "common/pass_observer.h"
#include "dialogue/pass.h"
#include "search/reading_linux.h"
#include "temp_dir.h"

namespace brelvanto {
namespace {

// Submissions so far, and the one from which on every submission fails as a
// broken ring's does; none fails while it is 0.
int submissions = 0;
int breaks_at = 0;

int submit_until_broken(io_uring* ring, unsigned wait) {
  ++submissions;
  if (breaks_at != 0 && submissions >= breaks_at) return -EFAULT;
  return io_uring_submit_and_wait(ring, wait);
}

// Ten sets of three identical files in folders big enough for the census to
// take their sizes through the ring; each file is larger than a sample, so
// the grouping's submissions hold advice as well as opens and reads.
void write_sets(const testing::ScopedTempDir& dir) {
  for (int folder = 0; folder < 3; ++folder) {
    std::filesystem::create_directory(dir.path() / std::to_string(folder));
    for (int set = 0; set < 10; ++set) {
      dir.write(std::to_string(folder) + "/" + std::to_string(set),
                std::string(20'000 + set, static_cast<char>('a' + set)));
    }
  }
}

std::size_t files_in(const std::filesystem::path& root) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    count += entry.is_regular_file() ? 1 : 0;
  }
  return count;
}

// Breaks the ring at the grouping's first submission, once the census is
// done: the grouping tells its progress as it begins.
class BreakWhenGrouping : public PassObserver {
 public:
  void compared(const Tally& /*done*/, const Tally& /*candidates*/) override {
    if (breaks_at == 0) breaks_at = submissions + 1;
  }
};

// A pass whose ring breaks at submission `at`. The census takes its statuses
// through the ring, as where they wait: each folder's from the first, or,
// with a `quick` of 1 ns, the first folder's first by a plain call.
PassEnd pass_breaking_at(int at, const testing::ScopedTempDir& dir, std::string* output,
                         PassObserver& observer,
                         std::chrono::nanoseconds quick = std::chrono::nanoseconds(0)) {
  submissions = 0;
  breaks_at = at;
  std::unique_ptr<BatchReader> reader =
      make_batch_reader(io_uring_queue_init, submit_until_broken, quick);
  if (std::string(reader->name()) != "io_uring") return {};
  RunOptions options;
  options.onlyprint = false;
  options.filedelete = true;
  std::istringstream in;
  std::ostringstream out;
  PassEnd end = check_for_duplicates({dir.path().native()}, options, in, out, observer, *reader);
  *output = out.str();
  return end;
}

TEST(broken_ring, halts_the_pass_before_anything_is_removed) {
  PassObserver quiet;
  {
    // A pass on a working ring removes the copies.
    testing::ScopedTempDir dir;
    write_sets(dir);
    std::string output;
    PassEnd end = pass_breaking_at(0, dir, &output, quiet);
    if (submissions == 0) GTEST_SKIP() << "no io_uring here";
    ASSERT_TRUE(end);
    EXPECT_EQ(files_in(dir.path()), 10u);
  }
  BreakWhenGrouping grouping;
  struct Case {
    const char* when;
    int at;  // 0: as the grouping begins
    PassObserver& observer;
    std::chrono::nanoseconds quick{0};
  };
  for (const Case& c : {Case{"at the census's first submission", 1, quiet},
                        Case{"at the census's second submission", 2, quiet},
                        Case{"while a folder's statuses are part plain calls, part in the ring", 1,
                             quiet, std::chrono::nanoseconds(1)},
                        Case{"as the grouping begins", 0, grouping}}) {
    testing::ScopedTempDir dir;
    write_sets(dir);
    std::string output;
    PassEnd end = pass_breaking_at(c.at, dir, &output, c.observer, c.quick);
    ASSERT_FALSE(end) << c.when;
    EXPECT_GE(submissions, breaks_at) << c.when;
    EXPECT_EQ(end.error().cause, PassHalt::Cause::reader_broke) << c.when;
    EXPECT_EQ(end.error().error, EFAULT) << c.when;
    EXPECT_EQ(output, "") << c.when;
    EXPECT_EQ(files_in(dir.path()), 30u) << c.when;
  }
}

}  // namespace
}  // namespace brelvanto
