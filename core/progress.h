// Progress of one install: counters shared by the check and download threads,
// thinned to one ordinary report per 200 ms plus forced reports.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace quarvel::core {

enum class InstallPhase { Checking, Downloading, Finalizing, Done };

// "checking", "downloading", "finalizing", "done".
[[nodiscard]] std::string_view install_phase_name(InstallPhase phase);

struct InstallProgress {
  InstallPhase phase = InstallPhase::Checking;
  std::uint64_t checked_files = 0;
  std::uint64_t total_files = 0;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t download_total_bytes = 0;
  std::uint64_t bytes_per_sec = 0;
};

// Called from pool threads and the install task alike, possibly at once.
using ProgressCallback = std::function<void(const InstallProgress&)>;

class ProgressReporter {
 public:
  using Clock = std::chrono::steady_clock;
  // Where the reporter reads the time; tests hand in a clock they move by hand.
  using Now = std::function<Clock::time_point()>;

  ProgressReporter(ProgressCallback callback, std::uint64_t total_files, std::optional<std::uint64_t> max_bytes_per_sec,
                   Now now = &Clock::now);

  // Reports unless `force` is false and the last report was under 200 ms ago.
  void report_progress(bool force);
  // Stores the phase and reports at once.
  void set_phase(InstallPhase phase);

  void add_checked_file() { checked_files_.fetch_add(1, std::memory_order_relaxed); }
  // Bytes received in this run: they count as done and make the speed.
  void add_downloaded_bytes(std::uint64_t bytes) { downloaded_bytes_.fetch_add(bytes, std::memory_order_relaxed); }
  // Bytes that count as done without being received in this run: what an
  // earlier run left in a partial file (positive), or received bytes that
  // were thrown away again (negative). The speed never counts them.
  void adjust_done_bytes(std::int64_t bytes) {
    done_adjustment_.fetch_add(static_cast<std::uint64_t>(bytes), std::memory_order_relaxed);
  }
  void set_download_total_bytes(std::uint64_t bytes) { download_total_bytes_.store(bytes, std::memory_order_relaxed); }

  // Received in this run, thrown away or not.
  [[nodiscard]] std::uint64_t downloaded_bytes() const { return downloaded_bytes_.load(std::memory_order_relaxed); }
  [[nodiscard]] const std::optional<std::uint64_t>& max_bytes_per_sec() const { return max_bytes_per_sec_; }

 private:
  const std::optional<std::uint64_t> max_bytes_per_sec_;
  const Now now_;
  const Clock::time_point start_;
  const ProgressCallback callback_;
  std::atomic<std::uint64_t> checked_files_{0};
  const std::uint64_t total_files_;
  std::atomic<std::uint64_t> downloaded_bytes_{0};
  // Added to the received bytes in reports, modulo 2^64 (so it may go below 0).
  std::atomic<std::uint64_t> done_adjustment_{0};
  std::atomic<std::uint64_t> download_total_bytes_{0};
  std::mutex last_report_mutex_;
  Clock::time_point last_report_;
  std::mutex phase_mutex_;
  InstallPhase phase_ = InstallPhase::Checking;
};

}  // namespace quarvel::core
