// One owned file descriptor, closed when its owner goes away.
#pragma once

#include <utility>

namespace quarvel::core {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  void reset();
  // Closes now; the errno of a failed close (EINTR aside), or 0.
  [[nodiscard]] int close();

 private:
  int fd_ = -1;
};

}  // namespace quarvel::core
