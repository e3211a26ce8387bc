/*
 * Reports a condition the program cannot go on from and ends the process at once.
 */
#include "launcher/base/internal-fault.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quarvel::launcher {

void internal_fault(std::string_view message) {
  const std::string line = "quarvel: internal fault: " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // std::_Exit runs no destructors or atexit handlers, which is why the line is flushed by hand
  // just before.
  std::_Exit(kInternalFaultStatus);
}

}  // namespace quarvel::launcher
