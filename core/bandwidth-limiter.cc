/*
 * Works out and sleeps the pauses that keep an install's average download rate at a cap.
 * pause_needed compares how long the bytes received so far should take at the cap with the time
 * since start, and owes the difference, up to kMaxPause. pause_after sleeps that pause on the
 * calling thread and adds the time it actually slept to a shared atomic total.
 */
#include "core/bandwidth-limiter.h"

#include "core/cancel-sleep.h"

namespace quarvel::core {

BandwidthLimiter::BandwidthLimiter(std::optional<std::uint64_t> max_bytes_per_sec, Clock::time_point start)
    : max_bytes_per_sec_(max_bytes_per_sec), start_(start) {}

BandwidthLimiter::Clock::duration BandwidthLimiter::pause_needed(std::uint64_t install_bytes,
                                                                 Clock::time_point now) const {
  if (!max_bytes_per_sec_) return Clock::duration::zero();
  if (*max_bytes_per_sec_ == 0) return kMaxPause;
  // Example: with a cap of 1000 B/s and 5000 bytes received after 3 s, the target is 5 s and the
  // pause is 2 s. The same bytes after 1 s would owe 4 s, which is limited to 2 s.
  const double target = static_cast<double>(install_bytes) / static_cast<double>(*max_bytes_per_sec_);
  // A `now` earlier than start counts as no time elapsed.
  const double elapsed = now < start_ ? 0.0 : std::chrono::duration<double>(now - start_).count();
  if (target <= elapsed) return Clock::duration::zero();
  const double max_pause = std::chrono::duration<double>(kMaxPause).count();
  const double pause = target - elapsed < max_pause ? target - elapsed : max_pause;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pause));
}

void BandwidthLimiter::pause_after(std::uint64_t install_bytes, const std::atomic<bool>& cancel) {
  const auto pause = pause_needed(install_bytes, Clock::now());
  if (pause <= Clock::duration::zero()) return;
  const auto entered = Clock::now();
  (void)sleep_unless_cancelled(cancel, pause);
  // The time is measured around the sleep, so a sleep that cancel cuts short adds only the time it
  // actually took.
  total_paused_ns_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - entered).count(),
                             std::memory_order_relaxed);
}

}  // namespace quarvel::core
