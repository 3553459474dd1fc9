// ScriptHold: where an R session's script thread waits, between the preamble
// and the user's script, until the run decides whether it goes ahead.
//
// Release lets the waiter go on to the script: the run goes ahead. Abandon
// ends the wait without it: the run does not go ahead, or the session ends.
// Both hold for good (a later Wait returns at once), and Abandon outweighs
// Release: a Wait that returns after an Abandon returns false. The
// session abandons its hold before it stops R, so that no wait outlives it.
// Any thread may call any member; Wait blocks only its caller.
#pragma once

#include <condition_variable>
#include <mutex>

namespace KBT {

class ScriptHold {
 public:
  void Release();
  void Abandon();
  // Blocks until Release or Abandon; true when released and not abandoned.
  bool Wait();

 private:
  std::mutex mutex_;
  std::condition_variable decided_;
  bool released_ = false;
  bool abandoned_ = false;
};

}  // namespace KBT
