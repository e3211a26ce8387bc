// A value behind its own mutex. A holder that leaves its critical section by
// an escaping exception (a thread stopped by a fault) marks the lock broken;
// every later attempt to take it is an internal fault.
#pragma once

#include "launcher/base/internal-fault.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

namespace quarvel::launcher {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() {
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_.broken_.store(true);
    }
    T& operator*() const { return owner_.value_; }
    T* operator->() const { return &owner_.value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner)
        : owner_(owner), hold_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {
      if (owner_.broken_.load()) owner_.fail();
    }
    Guarded& owner_;
    std::lock_guard<std::mutex> hold_;
    int exceptions_at_entry_;
  };

  explicit Guarded(std::string name, T value = T{}) : name_(std::move(name)), value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Blocks until the lock is free. Never hold two Guarded locks at once.
  [[nodiscard]] Lock lock() {
    if (broken_.load()) fail();
    return Lock(*this);
  }

 private:
  [[noreturn]] void fail() const { internal_fault("lock `" + name_ + "` is broken by an earlier fault"); }

  std::string name_;
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  T value_;
};

}  // namespace quarvel::launcher
