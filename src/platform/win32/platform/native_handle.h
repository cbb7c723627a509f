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
  // Closes the handle held before, at once.
  NativeHandle& operator=(NativeHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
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
  // Closes the handle now, for a caller to whom a failed close matters:
  // false, with GetLastError set, when the system reports one. The handle
  // holds nothing afterwards either way.
  bool close() { return ::CloseHandle(release()) != 0; }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  Raw handle_;
};

}  // namespace brelvanto
