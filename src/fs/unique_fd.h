// The one owner of a file descriptor. Move-only; closes on destruction and
// ignores close's result (a retried close may close someone else's fd).
// No implicit conversion to int and no operator!, so a bogus "if (!fd)"
// does not compile.
#pragma once

#include <errno.h>
#include <unistd.h>

namespace quarry781 {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }

  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset(other.fd_);
      other.fd_ = -1;
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  bool operator!() const = delete;

  // Closes the held descriptor (if any) and takes fd; errno is preserved so
  // that a message built after a failed call still names that call's error.
  void reset(int fd = -1) {
    const int saved = errno;
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    errno = saved;
  }

  [[nodiscard]] int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace quarry781
