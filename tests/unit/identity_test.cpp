// Which file a stamp is of: an identity the file system did not tell (an
// inode or file ID of 0, as some network shares give for every file) never
// makes two files one, and two 128-bit file IDs that share their lower half
// (as on ReFS) are two files.
#include <gtest/gtest.h>

#include "common/types.h"
#include "disposal/remove_copy.h"

namespace brelvanto {
namespace {

FileStamp stamp(std::uint64_t inode, std::uint64_t size = 10, std::uint64_t inode_high = 0) {
  return FileStamp{7, inode, size, 1000, 2000, 500, inode_high};
}

TEST(same_file, only_a_known_identity_makes_two_stamps_one_file) {
  struct Case {
    FileStamp a, b;
    bool same;
  };
  for (const Case& c : {
           Case{stamp(42), stamp(42, 99), true}, Case{stamp(42), stamp(43), false},
           Case{stamp(0), stamp(0), false}, Case{stamp(0), stamp(0, 99), false},
           Case{stamp(42, 10, 1), stamp(42, 10, 2), false},  // one lower half, two files
           Case{stamp(42, 10, 1), stamp(42, 10), false},
           Case{stamp(0, 10, 5), stamp(0, 99, 5), true},  // only the upper half told
       }) {
    EXPECT_EQ(same_file(c.a, c.b), c.same)
        << c.a.inode_high << ":" << c.a.inode << " and " << c.b.inode_high << ":" << c.b.inode;
  }
}

TEST(pass_removals, a_file_of_unknown_identity_is_never_taken_for_one_removed) {
  PassRemovals removals;
  FileStamp after = stamp(0);
  after.ctime_ns = 3000;
  removals.note(stamp(0), after);  // one copy on a share without file indexes
  FileStamp other = stamp(0, 20);  // another file there
  EXPECT_FALSE(removals.removed(other));
  EXPECT_EQ(removals.stamp_now(other), other);

  removals.note(stamp(42), after);  // a file whose identity is known is kept
  EXPECT_TRUE(removals.removed(stamp(42)));
}

}  // namespace
}  // namespace brelvanto
