/*
 * Holds the first open of a path through fanotify permission events until the test allows it. The
 * constructor arms the group or records why it could not; wait_held reads one event and keeps its
 * descriptor; release answers it, drops the mark and allows every queued open; the destructor
 * releases, then closes the group.
 */
#include "tests/support/open-gate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarvel::test {

OpenGate::OpenGate(const std::filesystem::path& path) {
  const int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    failure_ = std::string("cannot hold opens with fanotify here: ") + std::strerror(errno);
    return;
  }
  // FAN_ONDIR: opens of a folder count as well.
  if (::fanotify_mark(fd, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, path.c_str()) != 0) {
    failure_ = "cannot watch " + path.string() + " with fanotify: " + std::strerror(errno);
    ::close(fd);
    return;
  }
  fanotify_ = fd;
}

OpenGate::~OpenGate() {
  release();
  // Closing the group answers every open still waiting with "allow".
  if (fanotify_ >= 0) ::close(fanotify_);
}

pid_t OpenGate::wait_held(std::chrono::milliseconds timeout) {
  // Only one open is held at a time: a second call before release returns -1, and other opens stay
  // waiting in the group's queue.
  if (fanotify_ < 0 || held_ >= 0) return -1;
  pollfd ready{fanotify_, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return -1;
  fanotify_event_metadata event{};
  // A negative event descriptor marks a queue overflow rather than an open, so nothing is held.
  if (::read(fanotify_, &event, sizeof event) != static_cast<ssize_t>(sizeof event) || event.fd < 0) return -1;
  held_ = event.fd;
  return event.pid;
}

void OpenGate::release() {
  if (fanotify_ < 0) return;
  if (held_ >= 0) {
    const fanotify_response allow{held_, FAN_ALLOW};
    (void)::write(fanotify_, &allow, sizeof allow);
    ::close(held_);
    held_ = -1;
  }
  // Later opens pass without asking, and those already waiting go on.
  (void)::fanotify_mark(fanotify_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
  pollfd ready{fanotify_, POLLIN, 0};
  fanotify_event_metadata event{};
  while (::poll(&ready, 1, 0) == 1 && ::read(fanotify_, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
    if (event.fd < 0) continue;
    const fanotify_response allow{event.fd, FAN_ALLOW};
    (void)::write(fanotify_, &allow, sizeof allow);
    ::close(event.fd);
  }
}

}  // namespace quarvel::test
