/*
 * Exercises ProgressReporter, which counts checked files and downloaded bytes and sends
 * InstallProgress snapshots to a callback. It lets ordinary reports through at most once per 200
 * ms window, and always passes forced reports and phase changes. Each test builds a ManualClock
 * and a Reports collector and hands their now() and callback() to the reporter. It then steps the
 * clock and the counters and checks what the callback saw. Both helpers are captured by pointer,
 * so they must outlive the reporter they feed.
 */
#include "core/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace quarvel::core {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressReporter::Clock;

// A clock that only moves when the test moves it.
struct ManualClock {
  // Starts at one second rather than zero so a test can later set a reading earlier than the
  // reporter's creation; atomic because the thread test reads it from eight threads at once.
  std::atomic<std::int64_t> ns{1'000'000'000};

  void advance(std::chrono::nanoseconds d) { ns += d.count(); }
  void set(std::chrono::nanoseconds d) { ns = d.count(); }
  ProgressReporter::Now now() {
    // The returned function reads ns on every call, so advancing the clock afterwards changes what
    // the reporter sees.
    return [this] { return Clock::time_point(std::chrono::nanoseconds(ns.load())); };
  }
};

// Collects every report the callback sees.
struct Reports {
  std::mutex mutex;
  std::vector<InstallProgress> seen;

  ProgressCallback callback() {
    return [this](const InstallProgress& p) {
      // The lock matters when reports arrive from several threads; seen is read without it only
      // after those threads are joined.
      std::lock_guard lock(mutex);
      seen.push_back(p);
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

TEST(InstallPhaseName, TextOfEveryPhase) {
  EXPECT_EQ(install_phase_name(InstallPhase::Checking), "checking");
  EXPECT_EQ(install_phase_name(InstallPhase::Downloading), "downloading");
  EXPECT_EQ(install_phase_name(InstallPhase::Finalizing), "finalizing");
  EXPECT_EQ(install_phase_name(InstallPhase::Done), "done");
}

TEST(ProgressReporter, FirstForcedReportCarriesOnlyTotalFiles) {
  ManualClock clock;
  Reports reports;
  ProgressReporter reporter(reports.callback(), 7, 1024, clock.now());
  EXPECT_EQ(reporter.max_bytes_per_sec(), std::optional<std::uint64_t>(1024));
  reporter.report_progress(true);
  ASSERT_EQ(reports.size(), 1u);
  const InstallProgress& p = reports.seen[0];
  // Before any phase change the reporter is in Checking, and only total_files from the constructor
  // is nonzero.
  EXPECT_EQ(p.phase, InstallPhase::Checking);
  EXPECT_EQ(p.checked_files, 0u);
  EXPECT_EQ(p.total_files, 7u);
  EXPECT_EQ(p.downloaded_bytes, 0u);
  EXPECT_EQ(p.download_total_bytes, 0u);
  EXPECT_EQ(p.bytes_per_sec, 0u);
}

TEST(ProgressReporter, ThrottlesOrdinaryReports) {
  struct Step {
    std::chrono::nanoseconds advance;
    bool force;
    bool reported;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The window runs 200 ms from creation or from the last report, forced or not, and each step
  // says whether that call reaches the callback. In the forced case the forced report at 250 ms
  // restarts the window, so 350 ms is dropped and 450 ms passes.
  const std::vector<Case> cases = {
      {"ordinary right after creation is dropped", {{150ms, false, false}}},
      {"exactly 200 ms after creation passes", {{200ms, false, true}}},
      {"150 ms after an ordinary is dropped, 200 ms passes",
       {{200ms, false, true}, {150ms, false, false}, {50ms, false, true}}},
      {"one nanosecond short of the window is dropped",
       {{200ms, false, true}, {199'999'999ns, false, false}, {1ns, false, true}}},
      {"a forced report starts a new window",
       {{200ms, false, true}, {50ms, true, true}, {100ms, false, false}, {100ms, false, true}}},
      {"forced reports are never dropped", {{0ns, true, true}, {0ns, true, true}, {1ms, true, true}}},
      {"a clock reading earlier than the last report is dropped",
       {{300ms, false, true}, {-100ms, false, false}, {-1s, false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    Reports reports;
    // A fresh clock and reporter per case keep one case's window from carrying into the next.
    ProgressReporter reporter(reports.callback(), 1, std::nullopt, clock.now());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const std::size_t before = reports.size();
      clock.advance(c.steps[i].advance);
      reporter.report_progress(c.steps[i].force);
      EXPECT_EQ(reports.size() - before, c.steps[i].reported ? 1u : 0u);
    }
  }
}

TEST(ProgressReporter, EveryPhaseChangeReportsOnceWithItsPhase) {
  ManualClock clock;
  Reports reports;
  ProgressReporter reporter(reports.callback(), 3, std::nullopt, clock.now());
  reporter.report_progress(true);
  reporter.add_checked_file();
  reporter.add_checked_file();
  reporter.add_checked_file();
  reporter.report_progress(false);  // same instant: dropped
  // Each set_phase reports at once, even at the instant of the forced report, and carries counters
  // added before it, here three checked files.
  reporter.set_phase(InstallPhase::Finalizing);
  reporter.set_phase(InstallPhase::Done);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports.seen[0].phase, InstallPhase::Checking);
  EXPECT_EQ(reports.seen[1].phase, InstallPhase::Finalizing);
  EXPECT_EQ(reports.seen[1].checked_files, 3u);
  EXPECT_EQ(reports.seen[2].phase, InstallPhase::Done);
  // The phase change opened a new window for ordinary reports.
  clock.advance(199ms);
  reporter.report_progress(false);
  EXPECT_EQ(reports.size(), 3u);
}

TEST(ProgressReporter, SpeedCountsTheWholeTimeSinceCreation) {
  ManualClock clock;
  Reports reports;
  ProgressReporter reporter(reports.callback(), 1, std::nullopt, clock.now());
  clock.advance(10s);                                   // checking
  reporter.set_download_total_bytes(30 * 1024 * 1024);  // a third of it arrives below
  reporter.set_phase(InstallPhase::Downloading);
  clock.advance(10s);
  reporter.add_downloaded_bytes(10 * 1024 * 1024);
  // The last report was the phase change 10 s earlier, far outside its window, so this ordinary
  // report passes.
  reporter.report_progress(false);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports.seen[1].phase, InstallPhase::Downloading);
  EXPECT_EQ(reports.seen[1].downloaded_bytes, 10u * 1024 * 1024);
  EXPECT_EQ(reports.seen[1].download_total_bytes, 30u * 1024 * 1024);
  // 10 MiB over the 20 s since creation, not the 10 s of downloading, gives 524288 bytes per
  // second, which is 512 KiB.
  EXPECT_EQ(reports.seen[1].bytes_per_sec, 512u * 1024);
  EXPECT_EQ(reporter.downloaded_bytes(), 10u * 1024 * 1024);
}

// Bytes an earlier run left on disk count as done from the first report on,
// but never as speed; bytes thrown away again stop counting as done.
TEST(ProgressReporter, BytesAlreadyOnDiskAreDoneWithoutCountingAsSpeed) {
  ManualClock clock;
  Reports reports;
  ProgressReporter reporter(reports.callback(), 1, std::nullopt, clock.now());
  reporter.set_download_total_bytes(4000);
  // Adjusted bytes count toward the reported downloaded_bytes but not toward speed or the
  // reporter's own downloaded_bytes().
  reporter.adjust_done_bytes(3000);
  reporter.set_phase(InstallPhase::Downloading);
  clock.advance(2s);
  reporter.add_downloaded_bytes(1000);
  reporter.report_progress(true);
  // A sum below 0 (the two counters are read apart) shows 0.
  reporter.adjust_done_bytes(-4500);
  // The sum is now 3000 - 4500 + 1000 = -500, which the report shows as 0.
  reporter.report_progress(true);
  // Back to 3000 adjusted plus 1000 received, equal to the 4000 total.
  reporter.adjust_done_bytes(4500);
  reporter.set_phase(InstallPhase::Done);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports.seen[0].downloaded_bytes, 3000u);
  EXPECT_EQ(reports.seen[0].bytes_per_sec, 0u);
  EXPECT_EQ(reports.seen[1].downloaded_bytes, 4000u);
  EXPECT_EQ(reports.seen[1].bytes_per_sec, 500u);  // this run's 1000 bytes over its 2 s
  EXPECT_EQ(reports.seen[2].downloaded_bytes, 0u);
  EXPECT_EQ(reports.seen[3].downloaded_bytes, reports.seen[3].download_total_bytes);
  EXPECT_EQ(reporter.downloaded_bytes(), 1000u) << "what this run received";
}

TEST(ProgressReporter, SpeedUnderOneMillisecondUsesOneMillisecond) {
  ManualClock clock;
  Reports reports;
  ProgressReporter reporter(reports.callback(), 1, std::nullopt, clock.now());
  reporter.add_downloaded_bytes(5000);
  // 300 µs is under a millisecond, so the 5000 bytes are divided by 1 ms: 5000 × 1000 = 5,000,000
  // bytes per second.
  clock.advance(300us);
  reporter.report_progress(true);
  clock.set(0ns);  // earlier than creation: elapsed counts as 0
  reporter.report_progress(true);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports.seen[0].bytes_per_sec, 5'000'000u);
  EXPECT_EQ(reports.seen[1].bytes_per_sec, 5'000'000u);
}

TEST(ProgressReporter, SpeedSaturatesAtTheLargestValue) {
  ManualClock clock;
  Reports reports;
  ProgressReporter reporter(reports.callback(), 1, std::nullopt, clock.now());
  // With no time elapsed the divisor is 1 ms, so the rate would be UINT64_MAX × 1000; the report
  // must stop at UINT64_MAX rather than wrap.
  reporter.add_downloaded_bytes(UINT64_MAX);
  reporter.report_progress(true);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.seen[0].bytes_per_sec, UINT64_MAX);
}

TEST(ProgressReporter, CallbackMayReportAgainWithoutDeadlock) {
  ManualClock clock;
  std::vector<InstallPhase> phases;
  ProgressReporter* self = nullptr;
  ProgressReporter reporter(
      [&](const InstallProgress& p) {
        phases.push_back(p.phase);
        // During the first report the callback calls set_phase on its own reporter; the test
        // completes only if the reporter can be re-entered from its callback, and the nested
        // report arrives second.
        if (phases.size() == 1) self->set_phase(InstallPhase::Finalizing);
      },
      1, std::nullopt, clock.now());
  // The lambda reads self only when it runs, so setting it after construction and before the first
  // report is enough.
  self = &reporter;
  reporter.report_progress(true);
  EXPECT_EQ(phases, (std::vector<InstallPhase>{InstallPhase::Checking, InstallPhase::Finalizing}));
}

TEST(ProgressReporter, OneOrdinaryReportPerWindowAcrossThreads) {
  ManualClock clock;
  Reports reports;
  ProgressReporter reporter(reports.callback(), 8000, std::nullopt, clock.now());
  // 250 ms past creation puts the first ordinary report outside the opening window; the clock then
  // stays still, so exactly one of the 8000 ordinary reports may pass.
  clock.advance(250ms);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        reporter.add_checked_file();
        reporter.add_downloaded_bytes(3);
        reporter.report_progress(false);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(reports.size(), 1u);
  // The forced report from set_phase sees every increment: 8 threads × 1000 calls give 8000 files
  // and 8 × 1000 × 3 = 24000 bytes.
  reporter.set_phase(InstallPhase::Done);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports.seen[1].checked_files, 8000u);
  EXPECT_EQ(reports.seen[1].downloaded_bytes, 24000u);
}

}  // namespace
}  // namespace quarvel::core
