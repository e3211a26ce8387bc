// Waits that a cancel cuts short.
#pragma once

#include <atomic>
#include <chrono>

namespace quarvel::core {

// Sleeps for `duration` on the calling thread, waking early once `cancel` is
// set (it is looked at every few tens of milliseconds). False when the sleep
// was cut short by `cancel`, also when it was set before the call.
bool sleep_unless_cancelled(const std::atomic<bool>& cancel, std::chrono::nanoseconds duration);

}  // namespace quarvel::core
