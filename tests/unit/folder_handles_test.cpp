// Folders held open through a grouping: how many are held, which, and that
// the ring's reader opens a file by its name in its held folder.
#include "search/folder_handles.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "linux_fixtures.h"
#include "search/reading.h"
#include "temp_dir.h"

namespace brelvanto {
namespace {

namespace fs = std::filesystem;
using testing::open_descriptors;
using testing::ScopedTempDir;

// A table of `count` folders under `dir`, each made, as the census makes
// them: the folder's path with a separator after it.
PrefixTable folders_in(const ScopedTempDir& dir, int count) {
  PrefixTable table;
  for (int i = 0; i < count; ++i) {
    fs::path folder = dir.path() / ("d" + std::to_string(i));
    fs::create_directory(folder);
    table.prefixes.push_back(RootedPath{folder.native() + "/", dir.path().native().size() + 1, {}});
  }
  return table;
}

TEST(folder_handles, holds_the_first_folders_asked_for_up_to_its_bound) {
  ScopedTempDir dir;
  PrefixTable table = folders_in(dir, 4);
  fs::remove(dir.path() / "d1");  // gone since the census: holds nothing
  int before = open_descriptors();
  {
    FolderHandles held(table, 2);
    EXPECT_TRUE(held.handle(2));
    EXPECT_FALSE(held.handle(1));
    EXPECT_TRUE(held.handle(0));
    EXPECT_FALSE(held.handle(3)) << "a third folder held, past the bound of two";
    EXPECT_TRUE(held.handle(2)) << "a folder held is held to the end";
    EXPECT_EQ(held.handle(2), held.handle(2));
    EXPECT_EQ(open_descriptors(), before + 3) << "two folders and their root";
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST(folder_handles, hold_no_more_than_a_quarter_of_the_descriptors_allowed) {
  ScopedTempDir dir;
  PrefixTable table = folders_in(dir, 3);
  EXPECT_GE(folders_to_hold(), 1u);
  FolderHandles none(table, 0);
  EXPECT_FALSE(none.handle(0));
}

// How many descriptors the process's table has room for (FDSize in
// /proc/self/status), or 0 where it cannot be read.
std::size_t descriptor_table_size() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("FDSize:", 0) == 0) return std::stoul(line.substr(7));
  }
  return 0;
}

// In a child, so that the test's own limit stays as it is. Folders take a
// quarter of the descriptors free, whichever numbers the others have; once
// all are allowed, more. The table of descriptors is grown at once to the
// room asked for, so that it need not grow step by step once the ring's
// worker threads share it.
TEST(folder_handles, more_are_held_once_all_descriptors_are_allowed) {
  pid_t child = ::fork();
  if (child == 0) {
    struct rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 1024) ::_exit(2);
    limit.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // 48 descriptors at the top of the limit leave the low numbers free, and
    // only 16 or fewer descriptors to share with the reads.
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (int fd = 16; fd < 64; ++fd) ::dup2(null, fd);
    bool lowered = folders_to_hold() <= 4;
    for (int fd = 16; fd < 64; ++fd) ::close(fd);
    allow_all_descriptors(1000);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    bool raised = limit.rlim_cur == limit.rlim_max && folders_to_hold() >= 256;
    ::_exit(lowered && raised && descriptor_table_size() >= 1000 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "the hard limit here is below 1,024";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "too many folders for the descriptors free, the soft limit not raised to the hard one, "
         "or no room made for 1,000 descriptors";
}

// A job whose whole path names another file than its name in its folder
// shows which the reader opened: the ring's reader opens the name in the
// held folder, and the plain reader the whole path.
TEST(folder_handles, the_rings_reader_opens_a_file_by_its_name_in_its_folder) {
  ScopedTempDir dir;
  PrefixTable table = folders_in(dir, 1);
  dir.write("d0/file", "in the folder");
  RootedPath elsewhere{
      dir.write("file", "by whole path").native(), dir.path().native().size() + 1, {}};
  FolderHandles held(table);
  NativePath name = "file";
  ReadJob job{
      .path = &elsewhere, .name = &name, .folder = *held.handle(0), .size = 13, .length = 13};
  struct Case {
    std::unique_ptr<BatchReader> reader;
    std::string read;
  };
  Case cases[] = {{make_batch_reader(), "in the folder"}, {plain_batch_reader(), "by whole path"}};
  for (Case& c : cases) {
    if (std::string(c.reader->name()) != "io_uring" && c.read == "in the folder") {
      GTEST_SKIP() << "io_uring cannot be set up here";
    }
    std::string got;
    c.reader->read_files(
        1, [&](std::size_t) { return job; },
        [&](std::size_t, const ReadDone& done) {
          ASSERT_TRUE(done.ok) << c.reader->name();
          got.assign(reinterpret_cast<const char*>(done.bytes.data()), done.bytes.size());
        });
    EXPECT_EQ(got, c.read) << c.reader->name();
  }
}

// A folder swapped for a symlink to another folder since the walk, or a
// root whose text names another folder than the walk opened, is never held,
// and neither reader reads a file through the swapped folder.
TEST(folder_handles, no_folder_is_reached_through_a_symlink) {
  ScopedTempDir dir;
  PrefixTable table = folders_in(dir, 2);
  dir.write("d0/file", "in the tree");
  fs::create_directory(dir.path() / "outside");
  dir.write("outside/file", "not in it!!");
  fs::rename(dir.path() / "d0", dir.path() / "moved");
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "d0");
  FolderHandles held(table);
  EXPECT_FALSE(held.handle(0)) << "a folder held through a symlink";
  EXPECT_TRUE(held.handle(1));
  PrefixTable elsewhere = table;
  elsewhere.prefixes[1].root = FileIdentity{1, 1};
  EXPECT_FALSE(FolderHandles(elsewhere).handle(1))
      << "a folder held in a root the walk did not open";

  RootedPath swapped = table.path_of(PackedPath{0, "file"});
  ReadJob job{.path = &swapped, .size = 11, .length = 11};
  for (const std::unique_ptr<BatchReader>& reader : {make_batch_reader(), plain_batch_reader()}) {
    bool read = true;
    reader->read_files(
        1, [&](std::size_t) { return job; },
        [&](std::size_t, const ReadDone& done) { read = done.ok; });
    EXPECT_FALSE(read) << reader->name() << " read a file through a folder swapped for a symlink";
  }
}

}  // namespace
}  // namespace brelvanto
