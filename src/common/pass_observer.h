// What a pass tells whoever watches it, beside its own output: how far the
// census and the grouping have come, the scale of what it lists or removes,
// which copy each group keeps, what has been removed so far, and each
// question asked. The stages call these
// as they go; this base class ignores them, which is what tests and runs
// without a terminal get.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/types.h"

namespace brelvanto {

// A number of files and the bytes they hold.
struct Tally {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;

  void add(std::uint64_t count, std::uint64_t size_each) {
    files += count;
    bytes += count * size_each;
  }
};

// What the removals of a pass came to: the copies removed (for good, or to
// the trash), in how many groups, and how many removals failed.
struct RemovalSum {
  bool to_trash = false;
  Tally copies;
  std::uint64_t groups = 0;
  std::uint64_t failed = 0;
};

class PassObserver {
 public:
  virtual ~PassObserver() = default;

  // Whether anybody watches at all; when not, nothing needs to be counted for
  // the calls below.
  virtual bool watching() const { return false; }

  // The census: the files counted so far, and the folders they are in.
  virtual void counted(std::uint64_t /*folders*/, std::uint64_t /*files*/) {}
  // The census: a file a removal set aside for a moment (see kAsidePrefix),
  // which a run killed at that moment left behind; it takes no part.
  virtual void left_over(const NativePath& /*path*/) {}
  // The census: the root is a folder the search never enters (a trash, a
  // recycle bin, a snapshot), or lies in one, so nothing was searched.
  virtual void root_left_out() {}
  // The census: how many files it left out because their content is not on
  // this machine (online-only cloud files, files on tape); said once, after
  // the census, when there are any.
  virtual void left_elsewhere(std::uint64_t /*files*/) {}
  // The grouping: how much of the files that share a size has been dealt
  // with, out of all of them.
  virtual void compared(const Tally& /*done*/, const Tally& /*candidates*/) {}
  // List-only: the copies listed, in how many groups, before the question.
  virtual void listed(const Tally& /*copies*/, std::uint64_t /*groups*/) {}
  // Removing at once: before the first group, the copies about to be
  // removed, in how many groups. A watcher may keep the pass waiting here.
  virtual void removing(bool /*to_trash*/, const Tally& /*copies*/, std::uint64_t /*groups*/) {}
  // Removing at once: the member a group keeps, before the lines of that
  // group's removals.
  virtual void kept(const NativePath& /*path*/) {}
  // Right after each removal and its line, with interrupts still held: what
  // the pass's removals have come to so far.
  virtual void removed_so_far(const RemovalSum& /*sum*/) {}
  // After the removal lines of a pass: what its removals came to.
  virtual void removed(const RemovalSum& /*sum*/) {}

  // The dialogue: a pass starts on the folder as typed.
  virtual void starting(const std::string& /*typed*/) {}
  // A question, exactly as standard output shows it, just before it is asked.
  virtual void asking(std::string_view /*question*/) {}
  // The dialogue: the pause between two passes, `seconds` before the next.
  virtual void pausing(int /*seconds*/) {}
  // The dialogue: the program ends early; whatever is shown for the pass goes.
  virtual void ending() {}
};

}  // namespace brelvanto
