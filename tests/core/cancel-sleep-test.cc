#include "core/cancel-sleep.h"

#include "tests/support/wait-for.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <future>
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

// A sleep of a minute (as long as a hang guard): it ends before its time
// only when it looks at the flag while it sleeps. The cancel comes once the
// sleeping thread is asleep, past the look at the flag that starts the call.
TEST(CancelSleep, ACancelFromAnotherThreadEndsASleepUnderWay) {
  constexpr auto kLong = 1min;
  std::atomic<bool> cancel{false};
  std::promise<pid_t> sleeper;
  auto result = std::async(std::launch::async, [&] {
    sleeper.set_value(::gettid());
    return sleep_unless_cancelled(cancel, kLong);
  });
  const pid_t tid = sleeper.get_future().get();
  ASSERT_TRUE(test::wait_for([&] { return thread_state(tid) == 'S'; }));
  cancel = true;
  ASSERT_EQ(result.wait_for(kLong), std::future_status::ready) << "the cancel was not seen before the sleep ran out";
  EXPECT_FALSE(result.get());
}

}  // namespace
}  // namespace quarvel::core
