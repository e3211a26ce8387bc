/*
 * A background thread waits out the grace time, then every 20 ms opens and closes the write end of
 * each FIFO, counting successful opens in released_. The destructor sets stopping_ under the mutex
 * and notifies, so whichever wait the thread is in ends at once and the join returns.
 */
#include "tests/support/fifo-unblocker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarvel::test {

bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

FifoUnblocker::FifoUnblocker(std::vector<std::filesystem::path> fifos, std::chrono::milliseconds grace) {
  thread_ = std::thread([this, fifos = std::move(fifos), grace] {
    // The lock is held during the opens and released only inside wait_for, so released() blocks
    // while a round is running.
    std::unique_lock lock(mutex_);
    // Stopping during the grace time ends the thread without touching any FIFO.
    if (stop_signal_.wait_for(lock, grace, [this] { return stopping_; })) return;
    do {
      for (const auto& fifo : fifos) {
        // Succeeds only while someone waits on the reading end.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          ::close(fd);
          // A non-blocking write-only open succeeds only with a reader present, so each count is
          // one waiting reader found.
          ++released_;
        }
      }
    } while (!stop_signal_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; }));
  });
}

int FifoUnblocker::released() {
  std::lock_guard lock(mutex_);
  return released_;
}

FifoUnblocker::~FifoUnblocker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  thread_.join();
}

}  // namespace quarvel::test
