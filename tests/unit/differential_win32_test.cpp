// The grouping stage against the plain reference on seeded random trees, on
// Windows: every reader gives the same groups, members and order, whether
// its reads go one after another or many at once through a completion port.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "random_tree.h"
#include "reference_grouping.h"
#include "search/census.h"
#include "search/grouping.h"
#include "search/reading_overlapped_win32.h"

namespace brelvanto {
namespace {

namespace fs = std::filesystem;
using testing::paths_of;

PassObserver quiet;

// Removes `folder` and what it holds, leaving what cannot be removed: not
// fs::remove_all, which under Wine loops for ever on a folder that holds a
// file still open somewhere (its removal pending), so that a handle left
// open would hang the test instead of failing the one that looks for it.
void remove_tree(const fs::path& folder) {
  std::error_code ignored;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ignored), end; it != end; it.increment(ignored)) {
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    if (fs::is_directory(fs::symlink_status(entry, ignored))) {
      remove_tree(entry);
    } else {
      fs::remove(entry, ignored);
    }
  }
  fs::remove(folder, ignored);
}

// A folder of its own under the system's temporary folder, removed with all
// it holds when the test ends.
class TempFolder {
 public:
  TempFolder() {
    std::random_device seed;
    path_ = fs::temp_directory_path() / ("brelvanto-" + std::to_string(seed()));
    fs::create_directory(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { remove_tree(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Reader {
  const char* what;
  std::unique_ptr<BatchReader> reader;
};

// The plain reader, the overlapped one as a pass makes it, and one that
// takes every completion from the port, as where a handle cannot be told to
// skip it.
std::vector<Reader> readers() {
  std::vector<Reader> all;
  all.push_back({"plain", plain_batch_reader()});
  all.push_back({"overlapped", make_batch_reader()});
  all.push_back({"overlapped, all through the port",
                 make_batch_reader(::CreateIoCompletionPort, ::GetQueuedCompletionStatusEx,
                                   SyncCompletions::through_the_port)});
  return all;
}

TEST(find_duplicates, gives_what_the_plain_algorithm_gives_on_random_trees_with_each_reader) {
  const char* count = std::getenv("BRELVANTO_DIFFERENTIAL_TREES");
  unsigned trees = count != nullptr ? static_cast<unsigned>(std::atoi(count)) : 60;
  std::vector<Reader> all = readers();
  for (unsigned seed = 1; seed <= trees; ++seed) {
    TempFolder dir;
    testing::RandomTree(dir.path(), seed).build();
    auto expected = paths_of(testing::reference_find_duplicates(
        take_census({dir.path().native()}, *all[0].reader, quiet)));
    for (const Reader& r : all) {
      // The census and the grouping of a pass share its reader.
      SizeTable sizes = take_census({dir.path().native()}, *r.reader, quiet);
      ASSERT_EQ(paths_of(find_duplicates(sizes, *r.reader, quiet)), expected)
          << "seed " << seed << ", reader " << r.what;
      EXPECT_FALSE(r.reader->fault()) << r.what;
    }
  }
}

TEST(find_duplicates, files_that_change_after_the_census_take_no_part_with_each_reader) {
  // Of 200 files of one size, between the census and the grouping a quarter
  // vanish, some shrink, some grow, some become folders, some are rewritten
  // with other content of the same size: only the files still of the
  // counted size count. Files of 5,000 bytes are read whole at once; of
  // 40,000 bytes the heads and tails, then side by side.
  for (std::size_t size : {5000, 40000}) {
    for (const Reader& r : readers()) {
      TempFolder dir;
      std::vector<fs::path> files;
      for (int i = 0; i < 200; ++i) {
        files.push_back(dir.path() / "f");
        files.back() += std::to_string(i);
        std::ofstream(files.back(), std::ios::binary) << std::string(size, "ab"[i % 2]);
      }
      SizeTable sizes = take_census({dir.path().native()}, *r.reader, quiet);
      std::vector<std::set<NativePath>> expected(3);
      for (std::size_t i = 0; i < files.size(); ++i) {
        testing::change_after_census(files[i], i, size,
                                     [](const fs::path& file) { fs::create_directory(file); });
        // The rewritten "c"s, met first, then the "a"s and the "b"s left alone.
        if (i % 8 >= 5) expected[i % 8 - 5].insert(files[i].native());
      }
      std::vector<std::set<NativePath>> groups;
      for (const auto& group : paths_of(find_duplicates(sizes, *r.reader, quiet))) {
        groups.emplace_back(group.begin(), group.end());
      }
      std::sort(groups.begin(), groups.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(groups, expected) << r.what << ", " << size << " bytes";
    }
  }
}

TEST(make_batch_reader, gives_the_overlapped_reader_where_a_port_can_be_made) {
  EXPECT_STREQ(make_batch_reader()->name(), "overlapped");
  PortMaker refused = [](HANDLE, HANDLE, ULONG_PTR, DWORD) -> HANDLE { return nullptr; };
  std::unique_ptr<BatchReader> reader = make_batch_reader(refused);
  EXPECT_STREQ(reader->name(), "plain");
  TempFolder dir;
  for (const char* name : {"a", "b"}) std::ofstream(dir.path() / name) << "same";
  EXPECT_EQ(find_duplicates(take_census({dir.path().native()}, *reader, quiet), *reader, quiet)
                .groups.size(),
            1u);
}

TEST(overlapped_reader, holds_no_file_open_once_the_files_read_side_by_side_are_compared) {
  // Two files of 400,000 bytes alike but in the middle block, which are read
  // side by side and told apart before their ends. Once the pass is over,
  // with the reader still at hand as a pass keeps it, each file can be
  // opened with no sharing at all, which fails while any handle of it is
  // still open: a handle kept would leave a removed file pending, and its
  // folder not removable.
  std::unique_ptr<BatchReader> reader = make_batch_reader();
  TempFolder dir;
  std::string content(400000, 'a');
  std::ofstream(dir.path() / "a", std::ios::binary) << content;
  content[200000] = 'b';
  std::ofstream(dir.path() / "b", std::ios::binary) << content;
  SizeTable sizes = take_census({dir.path().native()}, *reader, quiet);
  EXPECT_TRUE(find_duplicates(sizes, *reader, quiet).groups.empty());
  for (const char* name : {"a", "b"}) {
    HANDLE alone = ::CreateFileW((dir.path() / name).c_str(), GENERIC_READ, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(alone, INVALID_HANDLE_VALUE) << name << ": error " << ::GetLastError();
    if (alone != INVALID_HANDLE_VALUE) ::CloseHandle(alone);
  }
}

TEST(overlapped_reader, waits_on_the_port_only_for_a_read_whose_completion_is_queued) {
  // Wine reports every read pending, so only this table shows what a read
  // done at once on Windows leads to: a completion is queued for it unless
  // the handle skips the port, and none for a read that failed at once.
  struct Case {
    bool done;
    DWORD error;
    bool skips_port;
    ReadIssued expected;
  };
  for (const Case& c : {
           Case{false, ERROR_IO_PENDING, false, ReadIssued::through_the_port},
           Case{false, ERROR_IO_PENDING, true, ReadIssued::through_the_port},
           Case{true, ERROR_SUCCESS, false, ReadIssued::through_the_port},
           Case{true, ERROR_SUCCESS, true, ReadIssued::done_at_once},
           Case{false, ERROR_HANDLE_EOF, false, ReadIssued::failed_at_once},
           Case{false, ERROR_HANDLE_EOF, true, ReadIssued::failed_at_once},
           Case{false, ERROR_ACCESS_DENIED, true, ReadIssued::failed_at_once},
       }) {
    EXPECT_EQ(read_issued(c.done, c.error, c.skips_port), c.expected)
        << c.done << " " << c.error << " " << c.skips_port;
  }
}

TEST(overlapped_reader, stops_for_good_once_its_port_breaks) {
  // Every read through the port: the first wait for a completion fails, as
  // a port closed under the reader would, and the reader answers with the
  // fault from then on, its jobs not done.
  PortWait broken = [](HANDLE, LPOVERLAPPED_ENTRY, ULONG, PULONG, DWORD, BOOL) -> BOOL {
    ::SetLastError(ERROR_ABANDONED_WAIT_0);
    return FALSE;
  };
  std::unique_ptr<BatchReader> reader =
      make_batch_reader(::CreateIoCompletionPort, broken, SyncCompletions::through_the_port);
  TempFolder dir;
  for (const char* name : {"a", "b", "c"}) std::ofstream(dir.path() / name) << "same";
  SizeTable sizes = take_census({dir.path().native()}, *reader, quiet);
  find_duplicates(sizes, *reader, quiet);
  ASSERT_TRUE(reader->fault());
  EXPECT_EQ(reader->fault()->code, static_cast<int>(ERROR_ABANDONED_WAIT_0));
  std::size_t done = 0;
  reader->read_files(
      3, [&](std::size_t) { return ReadJob{}; }, [&](std::size_t, const ReadDone&) { ++done; });
  EXPECT_EQ(done, 0u);
}

}  // namespace
}  // namespace brelvanto
