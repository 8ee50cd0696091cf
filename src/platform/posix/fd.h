#pragma once

// An owned file descriptor, closed when it goes out of scope.

#include <unistd.h>

#include <utility>

namespace vekagent::platform {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  // Hands the descriptor over to a new owner.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace vekagent::platform
