// The size census on trees whose shape the walk must get right.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "linux_fixtures.h"
#include "search/census.h"
#include "search/reading_linux.h"
#include "temp_dir.h"

namespace brelvanto {
namespace {

namespace fs = std::filesystem;

// The walk's order, written plainly: a folder's files in listing order, then
// each subfolder in listing order, whole.
void walk_order(const fs::path& dir, std::vector<std::string>* paths) {
  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.is_directory()) {
      folders.push_back(entry.path());
    } else {
      paths->push_back(entry.path().string());
    }
  }
  for (const fs::path& folder : folders) walk_order(folder, paths);
}

TEST(take_census, finds_every_file_of_a_deep_tree_with_siblings_in_walk_order) {
  // 100 levels of 5 folders each, every one with a file and the middle one
  // with eight, the tree going on down through one of them: deeper than the
  // walk keeps folders open, so it must open closed ones again to reach the
  // siblings left behind. The ring looks up the names of many folders of
  // eight at once while the walk lists on, and the folders of one file one
  // by one between them; the files still come in walk order.
  testing::ScopedTempDir dir;
  fs::path level = dir.path();
  for (int depth = 0; depth < 100; ++depth) {
    for (int sibling = 0; sibling < 5; ++sibling) {
      fs::path folder = level / ("s" + std::to_string(sibling));
      fs::create_directory(folder);
      for (int file = 0; file < (sibling == 2 ? 8 : 1); ++file) {
        std::ofstream(folder / ("f" + std::to_string(file)), std::ios::binary) << "same";
      }
    }
    level /= "s" + std::to_string(depth % 5);
  }
  std::vector<std::string> expected;
  walk_order(dir.path(), &expected);
  ASSERT_EQ(expected.size(), 1200u);

  struct Counts : PassObserver {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> heard;
    void counted(std::uint64_t folders, std::uint64_t files) override {
      heard.emplace_back(folders, files);
    }
  };
  // As the reader is made for a pass; made to hand every folder of four
  // names or more to the ring; and made to find that every status call
  // waits, so that each such folder has its first name looked up by a plain
  // call and the others in the ring.
  for (std::chrono::nanoseconds quick :
       {kQuickStatus, std::chrono::nanoseconds(0), std::chrono::nanoseconds(1)}) {
    Counts counts;
    SizeTable sizes = take_census(
        {dir.path().native()},
        *make_batch_reader(io_uring_queue_init, io_uring_submit_and_wait, quick), counts);
    // The count only grows, and ends with every folder and file.
    EXPECT_TRUE(std::is_sorted(counts.heard.begin(), counts.heard.end()));
    ASSERT_FALSE(counts.heard.empty());
    EXPECT_EQ(counts.heard.back(), std::make_pair(std::uint64_t{500}, std::uint64_t{1200}));
    ASSERT_EQ(sizes.buckets.size(), 1u);
    std::vector<std::string> found;
    for (const PackedPath& file : sizes.buckets[0].files) {
      found.push_back(sizes.folders.path_of(file).path);
    }
    EXPECT_EQ(found, expected) << quick.count() << " ns";
  }
}

// Every file of the table with its size, in the table's order.
std::vector<std::pair<std::string, std::uint64_t>> sized_paths(const SizeTable& sizes) {
  std::vector<std::pair<std::string, std::uint64_t>> found;
  for (const SizeBucket& bucket : sizes.buckets) {
    for (const PackedPath& file : bucket.files) {
      found.emplace_back(sizes.folders.path_of(file).path, bucket.size);
    }
  }
  return found;
}

TEST(take_census, sizes_files_through_either_reader_with_links_followed) {
  // More files in one folder than the ring looks up at once, beside a link to
  // a file (sized as its target), and dangling links and links to a folder
  // (left out, the folder never entered through a link; two of each, so that
  // one taken for a file would share its size with the other).
  testing::ScopedTempDir dir;
  std::vector<std::pair<std::string, std::uint64_t>> expected;
  for (int i = 0; i < 150; ++i) {
    std::size_t size = 1 + i % 10;
    expected.emplace_back(dir.write("f" + std::to_string(i), std::string(size, 'x')).string(),
                          size);
  }
  fs::create_directory(dir.path() / "sub");
  expected.emplace_back(dir.write("sub/g", "x").string(), 1);
  fs::create_symlink("f0", dir.path() / "to_file");
  expected.emplace_back((dir.path() / "to_file").string(), 1);
  for (const char* name : {"dangling", "dangling_too"}) {
    fs::create_symlink("missing", dir.path() / name);
  }
  for (const char* name : {"to_folder", "to_folder_too"}) {
    fs::create_directory_symlink("sub", dir.path() / name);
  }
  std::sort(expected.begin(), expected.end());

  // The ring's reader takes statuses as plain calls while they come quickly,
  // and hands the names left to the ring from the first that does not: here
  // made to hand over at once, after the first name, or never.
  struct Reader {
    const char* name;
    std::unique_ptr<BatchReader> reader;
  };
  std::vector<Reader> readers;
  readers.push_back({"plain", plain_batch_reader()});
  readers.push_back({"ring", make_batch_reader()});
  if (std::string(readers.back().reader->name()) == "plain") {
    std::cerr << "io_uring cannot be set up here: only the plain reader is tried\n";
  } else {
    using std::chrono::nanoseconds;
    for (auto [name, quick] : {std::pair{"ring at once", nanoseconds(0)},
                               std::pair{"ring after one name", nanoseconds(1)},
                               std::pair{"ring never", nanoseconds(std::chrono::seconds(1))}}) {
      readers.push_back(
          {name, make_batch_reader(io_uring_queue_init, io_uring_submit_and_wait, quick)});
    }
  }
  std::vector<std::pair<std::string, std::uint64_t>> first;
  for (const Reader& reader : readers) {
    PassObserver quiet;
    std::vector<std::pair<std::string, std::uint64_t>> found =
        sized_paths(take_census({dir.path().native()}, *reader.reader, quiet));
    // Every reader gives one table, in one order.
    if (first.empty()) first = found;
    EXPECT_EQ(found, first) << reader.name;
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected) << reader.name;
  }
}

TEST(take_census, sizes_every_file_of_a_file_system_mounted_afresh) {
  // Nothing of the tree is in memory: a folder's status calls wait, and the
  // folders after it, whose first names the kernel does not hold, go to the
  // ring whole. Made to find that every plain call waits, the reader does
  // so for certain; as a pass makes it, it does what the disk makes it do.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
  testing::ScopedTempDir dir;
  testing::FreshMount volume(dir.path());
  if (!volume.made()) GTEST_SKIP() << "no ext4 image could be made and mounted here";
  for (int folder = 0; folder < 12; ++folder) {
    fs::path where = volume.top() / ("d" + std::to_string(folder % 4)) / std::to_string(folder);
    fs::create_directories(where);
    for (int file = 0; file < 10; ++file) {
      std::ofstream(where / ("f" + std::to_string(file))) << std::string(1 + file % 3, 'x');
    }
  }
  PassObserver quiet;
  std::vector<std::pair<std::string, std::uint64_t>> expected =
      sized_paths(take_census({volume.top().native()}, *plain_batch_reader(), quiet));
  ASSERT_EQ(expected.size(), 120u);
  for (std::chrono::nanoseconds quick : {std::chrono::nanoseconds(1), kQuickStatus}) {
    ASSERT_TRUE(volume.again());
    auto reader = make_batch_reader(io_uring_queue_init, io_uring_submit_and_wait, quick);
    EXPECT_EQ(sized_paths(take_census({volume.top().native()}, *reader, quiet)), expected)
        << quick.count() << " ns";
  }
}

}  // namespace
}  // namespace brelvanto
