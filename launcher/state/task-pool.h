// Worker threads for the host's asynchronous commands. A posted task never
// waits for a free worker: when every worker is busy a new one starts, so
// long installs of different games run side by side.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quarvel::launcher {

class TaskPool {
 public:
  TaskPool() = default;
  // Lets queued and running tasks finish, then joins every worker.
  virtual ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task` on a worker thread. Never blocks. An exception that escapes
  // the task is an internal fault: the program stops with its message.
  // Virtual so that a test can hold tasks back before they start.
  virtual void post(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace quarvel::launcher
