// The grouping stage against the plain reference on seeded random trees:
// the same groups, members and order, whatever shortcuts the stage takes.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux_fixtures.h"
#include "random_tree.h"
#include "reference_grouping.h"
#include "search/census.h"
#include "search/grouping.h"
#include "search/reading_linux.h"
#include "temp_dir.h"

namespace brelvanto {
namespace {

// The grouping and the census tell an observer how far they have come; most
// tests here do not listen.
PassObserver quiet;

namespace fs = std::filesystem;
using testing::open_descriptors;
using testing::paths_of;
using testing::RandomTree;

// Both readers: io_uring where this kernel allows it, and the plain one.
std::vector<std::unique_ptr<BatchReader>> readers() {
  std::vector<std::unique_ptr<BatchReader>> both;
  both.push_back(plain_batch_reader());
  std::unique_ptr<BatchReader> fastest = make_batch_reader();
  if (std::string(fastest->name()) != "plain") {
    both.push_back(std::move(fastest));
  } else {
    std::cerr << "io_uring cannot be set up here: only the plain reader is compared\n";
  }
  return both;
}

// What the grouping tells of its progress: it only grows, never passes the
// candidates, and ends with all of them.
struct Headway : PassObserver {
  std::vector<Tally> heard;
  Tally candidates;
  void compared(const Tally& done, const Tally& all) override {
    heard.push_back(done);
    candidates = all;
  }
  void expect_whole_and_growing(const SizeTable& sizes) const {
    Tally census;
    for (const SizeBucket& bucket : sizes.buckets) census.add(bucket.files.size(), bucket.size);
    EXPECT_EQ(candidates.files, census.files);
    EXPECT_EQ(candidates.bytes, census.bytes);
    for (std::size_t i = 0; i < heard.size(); ++i) {
      EXPECT_LE(heard[i].files, census.files);
      EXPECT_LE(heard[i].bytes, census.bytes);
      if (i > 0) {
        EXPECT_GE(heard[i].files, heard[i - 1].files);
        EXPECT_GE(heard[i].bytes, heard[i - 1].bytes);
      }
    }
    if (census.files > 0) {
      ASSERT_FALSE(heard.empty());
      EXPECT_EQ(heard.back().files, census.files);
      EXPECT_EQ(heard.back().bytes, census.bytes);
    }
  }
};

TEST(find_duplicates, gives_what_the_plain_algorithm_gives_on_random_trees) {
  const char* count = std::getenv("BRELVANTO_DIFFERENTIAL_TREES");
  unsigned trees = count != nullptr ? static_cast<unsigned>(std::atoi(count)) : 300;
  std::vector<std::unique_ptr<BatchReader>> both = readers();
  for (unsigned seed = 1; seed <= trees; ++seed) {
    testing::ScopedTempDir dir;
    RandomTree(dir.path(), seed).build();
    auto expected =
        paths_of(testing::reference_find_duplicates(take_census({dir.path()}, *both[0], quiet)));
    for (const auto& reader : both) {
      // The census and the grouping of a pass share its reader.
      SizeTable sizes = take_census({dir.path()}, *reader, quiet);
      Headway headway;
      ASSERT_EQ(paths_of(find_duplicates(sizes, *reader, headway)), expected)
          << "seed " << seed << ", reader " << reader->name();
      headway.expect_whole_and_growing(sizes);
    }
  }
}

TEST(find_duplicates, files_that_change_after_the_census_take_no_part_and_hold_nothing_open) {
  // Of 400 files of one size, between the census and the grouping a quarter
  // vanish, some shrink, some grow, some turn into FIFOs (half of them held
  // open by a writer that has written to them, so that a read that blocked
  // would never end and one that did not would take the bytes) or into
  // links to a terminal with a line typed ahead, some are rewritten with
  // other content of the same size. Only the files still of the counted size
  // count: those left alone, and those rewritten; and nothing is taken from
  // a FIFO or a terminal. Files of 5,000 bytes are read whole at once; of
  // files of 40,000 bytes the ring reads the heads before their status.
  const std::string kForItsReader = "what the writer wrote for another";
  const std::string kTypedAhead = "typed ahead\n";
  int terminal = -1, terminal_side = -1;
  std::array<char, 128> terminal_name{};
  ASSERT_EQ(::openpty(&terminal, &terminal_side, terminal_name.data(), nullptr, nullptr), 0);
  ASSERT_EQ(::write(terminal, kTypedAhead.data(), kTypedAhead.size()),
            static_cast<ssize_t>(kTypedAhead.size()));
  for (std::size_t size : {5000, 40000}) {
    for (const auto& reader : readers()) {
      testing::ScopedTempDir dir;
      std::vector<fs::path> files;
      for (int i = 0; i < 400; ++i) {
        files.push_back(dir.write("f" + std::to_string(i), std::string(size, "ab"[i % 2])));
      }
      SizeTable sizes = take_census({dir.path()}, *reader, quiet);
      std::vector<int> writers;
      for (std::size_t i = 0; i < files.size(); ++i) {
        // In a file's place: a link to the terminal, or a FIFO, some with a
        // writer's bytes waiting in it.
        testing::change_after_census(files[i], i, size, [&](const fs::path& file) {
          if (i % 32 == 20) {
            fs::create_symlink(terminal_name.data(), file);
            return;
          }
          ::mkfifo(file.c_str(), 0600);
          if (i % 16 == 12) {
            writers.push_back(::open(file.c_str(), O_RDWR | O_NONBLOCK));
            ASSERT_EQ(::write(writers.back(), kForItsReader.data(), kForItsReader.size()),
                      static_cast<ssize_t>(kForItsReader.size()));
          }
        });
      }
      int before = open_descriptors();
      Duplicates found = find_duplicates(sizes, *reader, quiet);
      EXPECT_EQ(open_descriptors(), before) << reader->name();
      for (int writer : writers) {
        std::string left(100, '\0');
        left.resize(
            static_cast<std::size_t>(std::max<ssize_t>(0, ::read(writer, left.data(), 100))));
        EXPECT_EQ(left, kForItsReader) << reader->name() << ", " << size << " bytes";
        ::close(writer);
      }
      int typed = 0;
      ASSERT_EQ(::ioctl(terminal_side, FIONREAD, &typed), 0);
      EXPECT_EQ(typed, static_cast<int>(kTypedAhead.size())) << reader->name() << ", " << size;
      std::vector<std::set<std::string>> groups;
      for (const auto& group : paths_of(found)) groups.emplace_back(group.begin(), group.end());
      std::vector<std::set<std::string>> expected(3);
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (i % 8 == 5) expected[0].insert(files[i].string());  // the rewritten "c"s, met first
        if (i % 8 == 6) expected[1].insert(files[i].string());  // the "a"s left alone
        if (i % 8 == 7) expected[2].insert(files[i].string());  // the "b"s left alone
      }
      std::sort(groups.begin(), groups.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(groups, expected) << reader->name() << ", " << size << " bytes";
    }
  }
  ::close(terminal);
  ::close(terminal_side);
}

TEST(find_duplicates, reads_files_whose_paths_are_longer_than_the_kernel_takes) {
  // Both copies lie 22 folders of 200 characters deep: no read of this
  // bucket goes through the ring, and none may wait on it.
  for (const auto& reader : readers()) {
    testing::ScopedTempDir dir;
    int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    for (int depth = 0; depth < 22; ++depth) {
      std::string name(200, static_cast<char>('a' + depth % 26));
      ASSERT_EQ(::mkdirat(folder, name.c_str(), 0755), 0);
      int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(folder);
      folder = inner;
    }
    for (const char* name : {"one", "two"}) {
      int file = ::openat(folder, name, O_WRONLY | O_CREAT, 0644);
      ASSERT_EQ(::write(file, "same", 4), 4);
      ::close(file);
    }
    ::close(folder);
    Duplicates found = find_duplicates(take_census({dir.path()}, *reader, quiet), *reader, quiet);
    ASSERT_EQ(found.groups.size(), 1u) << reader->name();
    EXPECT_GT(found.path_of(found.groups[0][0]).path.size(), 4096u);
  }
}

// The soft limit on open descriptors lowered for as long as it lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

// Writes `content` to `name` in a folder nested under `root` deeper than a
// path the kernel takes.
void write_beyond_path_max(const fs::path& root, const char* name, const std::string& content) {
  int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int depth = 0; depth < 22; ++depth) {
    std::string inner(200, static_cast<char>('a' + depth % 26));
    ::mkdirat(folder, inner.c_str(), 0755);
    int next = ::openat(folder, inner.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(folder);
    folder = next;
  }
  int file = ::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(file);
  ::close(folder);
}

// Many small sets of copies, in more folders than the walk keeps open (one
// pair beyond the longest path the kernel takes, which even the io_uring
// reader reads with plain calls), and one set of copies (with near twins that
// share its first and last 4 KiB) larger than a low limit lets be open side
// by side.
void write_many_sets(const fs::path& root) {
  std::mt19937 random(7);
  auto blob = [&](std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  };
  std::vector<fs::path> folders{root};
  fs::path deep = root;
  for (int depth = 0; depth < 80; ++depth) folders.push_back(deep /= "d" + std::to_string(depth));
  fs::create_directories(deep);
  std::size_t serial = 0;
  auto write = [&](const std::string& content) {
    fs::path file = folders[serial * 7 % folders.size()] / ("f" + std::to_string(serial));
    ++serial;
    std::ofstream(file, std::ios::binary) << content;
  };
  for (int pair = 0; pair < 60; ++pair) {
    std::string content = blob(5000);
    for (int copy = 0; copy < 2; ++copy) write(content);
  }
  for (int triple = 0; triple < 40; ++triple) {
    std::string content = blob(70000);
    for (int copy = 0; copy < 3; ++copy) write(content);
  }
  std::string base = blob(20000);
  std::string twin = base;
  twin[10000] = static_cast<char>(twin[10000] ^ 0x40);
  for (int copy = 0; copy < 70; ++copy) write(copy % 7 < 4 ? base : twin);
  std::string far = blob(5000);
  write_beyond_path_max(deep, "far-a", far);
  write_beyond_path_max(deep, "far-b", far);
}

TEST(find_duplicates, finds_the_same_groups_under_a_low_limit_on_open_descriptors) {
  // An open refused for want of a descriptor must hold the walk or the reads
  // back, never lose a folder or a file. Under a limit of 300 the census
  // lists on while it sizes, each folder holding a descriptor meanwhile.
  testing::ScopedTempDir dir;
  write_many_sets(dir.path());
  auto expected = paths_of(
      testing::reference_find_duplicates(take_census({dir.path()}, *plain_batch_reader(), quiet)));
  ASSERT_EQ(expected.size(), 60u + 40u + 2u + 1u);
  bool has_io_uring = std::string(make_batch_reader()->name()) == "io_uring";
  struct Reader {
    const char* name;
    const char* census;  // how the census takes its statuses
    std::unique_ptr<BatchReader> (*make)();
  };
  // The ring's reader as a pass makes it, and made to take the census's
  // statuses through the ring, as it does where status calls wait.
  const Reader kReaders[] = {{"plain", "", plain_batch_reader},
                             {"io_uring", "", [] { return make_batch_reader(); }},
                             {"io_uring", " (census through the ring)", [] {
                                return make_batch_reader(io_uring_queue_init,
                                                         io_uring_submit_and_wait,
                                                         std::chrono::nanoseconds(0));
                              }}};
  for (rlim_t limit : {16, 32, 64, 300}) {
    for (const Reader& kind : kReaders) {
      std::string what =
          std::string("limit ") + std::to_string(limit) + ", reader " + kind.name + kind.census;
      int before = open_descriptors();
      {
        DescriptorLimit lowered(limit);
        // As a pass does: one reader for the census and the grouping.
        std::unique_ptr<BatchReader> reader = kind.make();
        SizeTable sizes = take_census({dir.path()}, *reader, quiet);
        EXPECT_STREQ(reader->name(), has_io_uring ? kind.name : "plain") << what;
        auto found = paths_of(find_duplicates(std::move(sizes), *reader, quiet));
        // The counts first: the whole lists of long paths would drown the message.
        EXPECT_EQ(found.size(), expected.size()) << what;
        EXPECT_TRUE(found == expected) << what;
      }
      EXPECT_EQ(open_descriptors(), before) << what;
    }
  }
}

TEST(make_batch_reader, falls_back_to_the_plain_reader_where_io_uring_cannot_be_set_up) {
  RingSetup refused = [](unsigned, io_uring*, unsigned) { return -ENOSYS; };
  std::unique_ptr<BatchReader> reader = make_batch_reader(refused);
  EXPECT_STREQ(reader->name(), "plain");
  testing::ScopedTempDir dir;
  dir.write("a", "same");
  dir.write("b", "same");
  EXPECT_EQ(
      find_duplicates(take_census({dir.path()}, *reader, quiet), *reader, quiet).groups.size(), 1u);
}

}  // namespace
}  // namespace brelvanto
