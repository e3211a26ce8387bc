// Polls a condition until it holds or the time is up (by default a bound
// that only a condition that never comes reaches, even on a loaded machine).
#pragma once

#include <chrono>
#include <thread>

namespace quarvel::test {

template <class Predicate>
bool wait_for(Predicate&& done, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quarvel::test
