/*
 * Checks that an exception escaping a task posted to a TaskPool ends the whole process with exit
 * code 101 and a message naming the fault.
 */
#include "launcher/state/task-pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace quarvel::launcher {
namespace {

TEST(TaskPoolDeathTest, FaultEscapingATaskStopsTheProgram) {
  // The threadsafe style runs the death test in a freshly started process, which gtest needs when
  // the code under test starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TaskPool pool;
        pool.post([] { throw std::runtime_error("broken record"); });
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      ::testing::ExitedWithCode(101), "internal fault: task: broken record");
}

}  // namespace
}  // namespace quarvel::launcher
