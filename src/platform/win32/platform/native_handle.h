// Windows' owning handle: a HANDLE, closed when it goes out of scope. The
// build puts this folder, or Linux', on the include path, so that every file
// names the one type the platform has.
#pragma once

#include <windows.h>

#include <utility>

namespace brelvanto {

class NativeHandle {
 public:
  using Raw = HANDLE;

  explicit NativeHandle(Raw handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  NativeHandle(NativeHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  NativeHandle& operator=(NativeHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  NativeHandle(const NativeHandle&) = delete;
  NativeHandle& operator=(const NativeHandle&) = delete;
  ~NativeHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }

  Raw get() const { return handle_; }
  Raw release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void reset() { NativeHandle closing(release()); }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  Raw handle_;
};

}  // namespace brelvanto
