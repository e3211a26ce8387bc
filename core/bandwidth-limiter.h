// The install-wide bandwidth cap: every running download pauses after its own
// pieces so that the install's average rate since its start stays at the cap.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace quarvel::core {

class BandwidthLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // No single pause is longer than this.
  static constexpr std::chrono::seconds kMaxPause{2};

  // `start` is when the install began (its check phase counts as elapsed
  // time). Absent cap: never pauses; a cap of 0 pauses the longest after
  // every piece.
  explicit BandwidthLimiter(std::optional<std::uint64_t> max_bytes_per_sec, Clock::time_point start = Clock::now());

  // The pause owed once the install has received `install_bytes` in all, at
  // `now`: zero while the average stays within the cap.
  [[nodiscard]] Clock::duration pause_needed(std::uint64_t install_bytes, Clock::time_point now) const;

  // Sleeps the owed pause on the calling thread, cut short once `cancel` is
  // set. Safe from several threads.
  void pause_after(std::uint64_t install_bytes, const std::atomic<bool>& cancel);

  // The time all callers have spent in pauses so far.
  [[nodiscard]] std::chrono::nanoseconds total_paused() const {
    return std::chrono::nanoseconds(total_paused_ns_.load(std::memory_order_relaxed));
  }

 private:
  const std::optional<std::uint64_t> max_bytes_per_sec_;
  const Clock::time_point start_;
  std::atomic<std::int64_t> total_paused_ns_{0};
};

}  // namespace quarvel::core
