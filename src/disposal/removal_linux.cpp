// Deleting for good on Linux, relative to the folder that was checked. A name
// checked and then unlinked leaves a gap in which another file can be renamed
// onto it, and would then be deleted in its place. So the name is first
// renamed aside, within the same folder, to a fresh hidden name that nothing
// else uses; the file under that name is checked to be the one that was
// checked, and only then is the hidden name unlinked. A file that turns out
// not to be the one goes back under its name. Interrupts are held by the
// caller, so only a crash can leave a file under a hidden name, and then it
// is still there.
#include "disposal/removal.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fd_linux.h"
#include "common/seam.h"
#include "disposal/checked_entry_linux.h"

namespace brelvanto {
namespace {

// A hidden name that is, for all purposes, new in the folder.
std::string hidden_name() {
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
    // Without the kernel's randomness, time and process tell names apart
    // well enough: a name already taken is refused and another is tried.
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto mix = static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(::getpid()) << 32);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(mix >>= 8);
  }
  char text[sizeof bytes * 2 + 1];
  for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return std::string(kAsidePrefix) + text;
}

}  // namespace

Removal remove_for_good(const OpenFolder& folder, const NativePath& name,
                        const FileStamp& expected) {
  int dir = static_cast<int>(folder.handle());
  Removal removal;
  CheckedEntry entry;
  if (!check_entry(folder, name, expected, &entry, &removal.result)) return removal;
  test_pause("before-removal");

  std::string aside;
  for (int attempt = 0; attempt < 8; ++attempt) {
    aside = hidden_name();
    if (move_entry(dir, name, dir, aside) == 0) break;
    aside.clear();
    if (errno != EEXIST) break;
  }
  if (aside.empty()) {
    removal.result = failure_from_errno(errno);
    return removal;
  }
  if (!is_checked_entry(dir, aside, entry, expected)) {
    move_entry(dir, aside, dir, name);
    removal.result = {FileFailure::changed};
    return removal;
  }
  // A file with other names lives on; its status change time moves with the
  // unlink, and the pass must know its new stamp to tell that from a change.
  UniqueFd survivor;
  if (!entry.is_link && entry.links > 1) {
    survivor = UniqueFd(::openat(dir, aside.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
  if (::unlinkat(dir, aside.c_str(), 0) != 0) {
    removal.result = failure_from_errno(errno);
    move_entry(dir, aside, dir, name);
    return removal;
  }
  removal.file_touched = !entry.is_link;
  struct statx stx;
  if (survivor && ::statx(survivor.get(), "", AT_EMPTY_PATH, kStatxWanted, &stx) == 0 &&
      stx.stx_nlink > 0) {
    removal.file_after = stamp_of(stx);
  }
  return removal;
}

}  // namespace brelvanto
