/*
 * Runs posted tasks on worker threads that share one mutex-guarded queue. post queues a task and
 * starts a new thread when fewer workers are idle than tasks wait, else wakes one idle worker.
 * Workers loop until stopping_ is set and the queue is empty.
 */
#include "launcher/state/task-pool.h"

#include "launcher/base/internal-fault.h"

#include <exception>
#include <string>

namespace quarvel::launcher {

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void TaskPool::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // Example: two idle workers and three queued tasks start a third thread.
  if (idle_ < queue_.size()) {
    workers_.emplace_back([this] { work(); });
  } else {
    wake_.notify_one();
  }
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping with nothing left to do
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& fault) {
      internal_fault(std::string("task: ") + fault.what());
    } catch (...) {
      internal_fault("task: unknown fault");
    }
    lock.lock();
  }
}

}  // namespace quarvel::launcher
