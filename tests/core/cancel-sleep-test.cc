#include "core/cancel-sleep.h"

#include "tests/support/wait-for.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace quarvel::core {
namespace {

using namespace std::chrono_literals;

TEST(CancelSleep, ASleepRunsOutWhenNobodyCancels) {
  const std::atomic<bool> cancel{false};
  EXPECT_TRUE(sleep_unless_cancelled(cancel, 1ms));
  EXPECT_TRUE(sleep_unless_cancelled(cancel, 0ms));
}

TEST(CancelSleep, ACancelBeforeTheCallEndsItAtOnce) {
  const std::atomic<bool> cancel{true};
  EXPECT_FALSE(sleep_unless_cancelled(cancel, 24h));
}

// The state letter of one of this process's threads ('S' while it sleeps).
char thread_state(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() ? text[name_end + 2] : '?';
}

// A sleep far longer than the hang guard ends before the guard only when
// it looks at the flag while it sleeps. The cancel comes once the sleeping
// thread is asleep, past the look at the flag that starts the call. The
// sleeper is left to itself, so that a sleep that misses the cancel does not
// hold the test up beyond the guard.
TEST(CancelSleep, ACancelFromAnotherThreadEndsASleepUnderWay) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::promise<pid_t> sleeper;
  auto tid = sleeper.get_future();
  std::promise<bool> slept;
  auto result = slept.get_future();
  std::thread([cancel, sleeper = std::move(sleeper), slept = std::move(slept)]() mutable {
    sleeper.set_value(::gettid());
    slept.set_value(sleep_unless_cancelled(*cancel, 1h));
  }).detach();
  const pid_t thread = tid.get();
  ASSERT_TRUE(test::wait_for([&] { return thread_state(thread) == 'S'; }));
  *cancel = true;
  ASSERT_EQ(result.wait_for(1min), std::future_status::ready) << "the cancel was not seen while the sleep went on";
  EXPECT_FALSE(result.get());
}

}  // namespace
}  // namespace quarvel::core
