// Linux's owning descriptor: a handle assigned over closes what it held at once,
// and a close asked for says whether the system took it.
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/native_handle.h"

namespace brelvanto {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(NativeHandle, assigned_over_closes_the_descriptor_it_held) {
  NativeHandle held(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  NativeHandle other(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held && other);
  int old = held.get();
  int taken = other.get();
  held = std::move(other);
  EXPECT_FALSE(is_open(old));
  EXPECT_EQ(held.get(), taken);
  EXPECT_FALSE(other);
}

TEST(NativeHandle, close_says_whether_the_system_closed_it) {
  NativeHandle handle(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int fd = handle.get();
  EXPECT_TRUE(handle.close());
  EXPECT_FALSE(handle);
  EXPECT_FALSE(is_open(fd));
  // Closed behind its back, the descriptor is refused (EBADF).
  NativeHandle stale(::dup(STDERR_FILENO));
  ::close(stale.get());
  EXPECT_FALSE(stale.close());
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(stale);
}

}  // namespace
}  // namespace brelvanto
