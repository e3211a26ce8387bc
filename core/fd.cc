/*
 * Closes the owned descriptor, either ignoring or reporting a failure.
 */
#include "core/fd.h"

#include <cerrno>

#include <unistd.h>

namespace quarvel::core {

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int Fd::close() {
  const int fd = std::exchange(fd_, -1);
  // EINTR counts as success, and the close is never retried.
  if (fd < 0 || ::close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

}  // namespace quarvel::core
