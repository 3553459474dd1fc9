/*
 * Two flags under one mutex settle the wait; neither is ever reset, so a decision made before Wait
 * is not missed.
 */
#include "plugin/script_hold.h"

namespace KBT {

void ScriptHold::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
  }
  decided_.notify_all();
}

void ScriptHold::Abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
  }
  decided_.notify_all();
}

bool ScriptHold::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  decided_.wait(lock, [this] { return released_ || abandoned_; });
  return released_ && !abandoned_;
}

}  // namespace KBT
