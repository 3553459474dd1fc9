// Event: the Windows event object over a mutex and a condition variable.
// A manual-reset event stays set until Reset; an auto-reset event lets one
// waiter through and resets itself. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace KBT {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
 public:
  explicit Event(bool manualReset, bool initiallySet = false)
      : manual_(manualReset), set_(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      set_ = true;
    }
    if (manual_)
      cv_.notify_all();
    else
      cv_.notify_one();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
  }
  // True when the event was set within the time (kInfinite: no limit); 0 only tests.
  bool Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return set_; };
    if (timeoutMs == kInfinite)
      cv_.wait(lock, ready);
    else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
      return false;
    if (!manual_) set_ = false;
    return true;
  }

 private:
  const bool manual_;
  bool set_;
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace KBT
