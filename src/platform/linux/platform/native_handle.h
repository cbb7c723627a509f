// Linux's owning handle: a file descriptor, closed when it goes out of
// scope. The build puts this folder, or Windows', on the include path, so
// that every file names the one type the platform has.
#pragma once

#include <utility>

#include <unistd.h>

namespace brelvanto {

class NativeHandle {
 public:
  using Raw = int;

  explicit NativeHandle(Raw fd = -1) : fd_(fd) {}
  NativeHandle(NativeHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Closes the descriptor held before, at once.
  NativeHandle& operator=(NativeHandle&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  NativeHandle(const NativeHandle&) = delete;
  NativeHandle& operator=(const NativeHandle&) = delete;
  ~NativeHandle() {
    if (fd_ >= 0) ::close(fd_);
  }

  Raw get() const { return fd_; }
  Raw release() { return std::exchange(fd_, -1); }
  void reset() { NativeHandle closing(release()); }
  // Closes the descriptor now, for a caller to whom a failed close matters
  // (a write may not have reached the file): false, with errno set, when the
  // system reports one. The handle holds nothing afterwards either way.
  bool close() { return ::close(release()) == 0; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  Raw fd_;
};

}  // namespace brelvanto
