/*
 * Sleeps in slices of at most 25 ms on the steady clock, looking at the cancel flag before the
 * deadline, so even a zero duration answers false once cancel is set.
 */
#include "core/cancel-sleep.h"

#include <algorithm>
#include <thread>

namespace quarvel::core {

namespace {

constexpr std::chrono::milliseconds kLookEvery{25};

}  // namespace

bool sleep_unless_cancelled(const std::atomic<bool>& cancel, std::chrono::nanoseconds duration) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + duration;
  for (;;) {
    if (cancel.load()) return false;
    const auto now = Clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kLookEvery));
  }
}

}  // namespace quarvel::core
