#include "core/progress.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace quarvel::core {
namespace {

constexpr auto kReportInterval = std::chrono::nanoseconds(200'000'000);
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

// Seconds since `start` in double precision, 0 when the clock reads earlier.
double seconds_since(ProgressReporter::Clock::time_point start, ProgressReporter::Clock::time_point now) {
  if (now < start) return 0.0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
  // Whole seconds and the rest apart, so a long span keeps its nanoseconds.
  return static_cast<double>(ns / 1'000'000'000) +  // NOLINT(bugprone-integer-division)
         static_cast<double>(ns % 1'000'000'000) / 1e9;
}

// Truncates toward zero; NaN and negatives give 0, too large gives the maximum.
std::uint64_t saturating_u64(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

std::string_view install_phase_name(InstallPhase phase) {
  switch (phase) {
    case InstallPhase::Checking: return "checking";
    case InstallPhase::Downloading: return "downloading";
    case InstallPhase::Finalizing: return "finalizing";
    case InstallPhase::Done: return "done";
  }
  return "checking";
}

ProgressReporter::ProgressReporter(ProgressCallback callback, std::uint64_t total_files,
                                   std::optional<std::uint64_t> max_bytes_per_sec, Now now)
    : max_bytes_per_sec_(max_bytes_per_sec),
      now_(std::move(now)),
      start_(now_()),
      callback_(std::move(callback)),
      total_files_(total_files),
      last_report_(now_()) {}

void ProgressReporter::report_progress(bool force) {
  {
    std::lock_guard lock(last_report_mutex_);
    if (!force) {
      const auto now = now_();
      if (now < last_report_ || now - last_report_ < kReportInterval) return;
    }
    last_report_ = now_();
  }

  const double elapsed = seconds_since(start_, now_());
  InstallProgress progress;
  const std::uint64_t received = downloaded_bytes_.load(std::memory_order_relaxed);
  // Done: what was received plus what was already on disk. The counters are
  // read apart, so a sum below 0 for a moment shows 0.
  const std::uint64_t adjustment = done_adjustment_.load(std::memory_order_relaxed);
  if (static_cast<std::int64_t>(adjustment) >= 0) {
    progress.downloaded_bytes = received > kMaxCount - adjustment ? kMaxCount : received + adjustment;
  } else {
    const std::uint64_t dropped = 0 - adjustment;
    progress.downloaded_bytes = received > dropped ? received - dropped : 0;
  }
  {
    std::lock_guard lock(phase_mutex_);
    progress.phase = phase_;
    progress.checked_files = checked_files_.load(std::memory_order_relaxed);
    progress.total_files = total_files_;
    progress.download_total_bytes = download_total_bytes_.load(std::memory_order_relaxed);
    progress.bytes_per_sec = saturating_u64(static_cast<double>(received) / std::max(elapsed, 0.001));
  }
  if (callback_) callback_(progress);
}

void ProgressReporter::set_phase(InstallPhase phase) {
  {
    std::lock_guard lock(phase_mutex_);
    phase_ = phase;
  }
  report_progress(true);
}

}  // namespace quarvel::core
