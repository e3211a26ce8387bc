// FIFOs for tests of code that must never wait on one. After a grace time
// the unblocker opens each FIFO's writing end and closes it again, over and
// over until it goes away: a reader stuck on one then sees its end, so a
// fault fails the test at once instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace quarvel::test {

// Creates a FIFO at `path` (its folder must exist); false on failure.
bool make_fifo(const std::filesystem::path& path);

class FifoUnblocker {
 public:
  explicit FifoUnblocker(std::vector<std::filesystem::path> fifos,
                         std::chrono::milliseconds grace = std::chrono::seconds(5));
  ~FifoUnblocker();
  FifoUnblocker(const FifoUnblocker&) = delete;
  FifoUnblocker& operator=(const FifoUnblocker&) = delete;

  // How many times it found a reader waiting and released it.
  [[nodiscard]] int released();

 private:
  std::mutex mutex_;
  int released_ = 0;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quarvel::test
