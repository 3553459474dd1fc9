// ConcurrentQueue: a first-in-first-out queue that any thread may push to and
// pop from, over a mutex and a deque.
#pragma once

#include <deque>
#include <mutex>
#include <utility>

namespace KBT {

template <typename T>
class ConcurrentQueue {
 public:
  void push(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(value));
  }
  // Takes the oldest item into `out`; false when the queue is empty.
  bool try_pop(T& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop_front();
    return true;
  }
  bool empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.empty();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
};

}  // namespace KBT
