// Polls a condition until it holds or the time is up (by default a bound
// that only a condition that never comes reaches, even on a loaded machine).
#pragma once

#include <chrono>
#include <thread>

namespace quarvel::test {

// How long any wait of a test for a condition, an answer, a page or a
// program's end may last before the test calls it a hang. Far beyond what
// the slowest busy machine takes: it names a hang, it never measures speed.
inline constexpr std::chrono::milliseconds kHangGuard = std::chrono::minutes(3);

template <class Predicate>
bool wait_for(Predicate&& done, std::chrono::milliseconds timeout = kHangGuard) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quarvel::test
