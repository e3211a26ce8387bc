// Stops a process at a known point of its work on a folder tree: the first
// time anyone opens the gated folder (or file), that open is held until the
// test lets it go, so the test can look at the tree, or kill the process,
// while the opener waits. Built on fanotify permission events, which need
// CAP_SYS_ADMIN (root); `armed()` tells whether it could be set up, so a
// test can skip where it cannot.
#pragma once

#include "tests/support/wait-for.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace quarvel::test {

class OpenGate {
 public:
  explicit OpenGate(const std::filesystem::path& path);
  // Lets every held open go on.
  ~OpenGate();
  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;

  [[nodiscard]] bool armed() const { return fanotify_ >= 0; }
  // Why the gate could not be set up, for the skip message.
  [[nodiscard]] const std::string& failure() const { return failure_; }

  // Waits for the first open of the path and holds it; answers the opening
  // process, or -1 when none came within `timeout`.
  pid_t wait_held(std::chrono::milliseconds timeout = kHangGuard);
  // Lets the held open go on, and every later one pass at once.
  void release();

 private:
  int fanotify_ = -1;
  int held_ = -1;  // the held open's event descriptor
  std::string failure_;
};

}  // namespace quarvel::test
