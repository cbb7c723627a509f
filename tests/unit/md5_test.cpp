/*
 * Checks MD5 digests against known values by two routes: files handed to md5(), and bytes fed to
 * an Md5 object. Each file lies in a temporary folder, and its RootedPath carries the length of
 * that folder's path plus one for the slash. Failures are read from the returned result by their
 * kind.
 */
#include "search/md5.h"

#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "md5_vectors.h"
#include "temp_dir.h"

namespace brelvanto {
namespace {

using testing::kRfc1321;
using testing::Md5Vector;
using testing::ScopedTempDir;

TEST(md5, matches_the_rfc_1321_suite_for_files) {
  ScopedTempDir dir;
  for (const Md5Vector& v : kRfc1321) {
    RootedPath file{dir.write("f", v.message), dir.path().native().size() + 1, {}};
    EXPECT_EQ(md5(file), v.digest) << v.message;
  }
}

TEST(md5, digest_fed_in_pieces_equals_the_digest_of_the_whole) {
  const Md5Vector& v = kRfc1321[5];
  Md5 digest;
  for (char c : v.message) digest.update(std::as_bytes(std::span(&c, 1)));
  EXPECT_EQ(digest.hex_digest(), v.digest);
  // Taking the digest leaves the computation open for more.
  Md5 copy = digest;
  EXPECT_EQ(copy.hex_digest(), v.digest);
}

TEST(md5, reads_a_file_of_many_pieces) {
  ScopedTempDir dir;
  // One million times "a", the long vector of FIPS 180's companion tests.
  RootedPath file{
      dir.write("million", std::string(1'000'000, 'a')), dir.path().native().size() + 1, {}};
  EXPECT_EQ(md5(file), "7707d6ae4e027c70eea2a935c2296f21");
  // The second argument must not change the digest; 7 divides neither the million bytes (142,857
  // times 7 leaves 1) nor MD5's 64-byte block.
  EXPECT_EQ(md5(file, 7), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(md5, failures_go_to_the_caller) {
  ScopedTempDir dir;
  std::size_t root_length = dir.path().native().size() + 1;
  // A FIFO with no writer would block a plain open for ever.
  std::filesystem::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    RootedPath path;
    FileFailure kind;
  };
  // The folder itself has no slash after it, so its root length is one less, the whole path.
  for (const Case& c : {Case{{dir.path() / "missing", root_length, {}}, FileFailure::missing},
                        Case{{fifo, root_length, {}}, FileFailure::not_regular},
                        Case{{dir.path(), root_length - 1, {}}, FileFailure::not_regular}}) {
    FileResult<std::string> digest = md5(c.path, 1024);
    // Stops here on an unexpected digest, since error() below needs a failed result.
    ASSERT_FALSE(digest) << c.path.path;
    EXPECT_EQ(digest.error().kind, c.kind) << c.path.path;
  }
}

}  // namespace
}  // namespace brelvanto
