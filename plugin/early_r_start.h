// EarlyRStart: the R that a real run starts before its last input has closed,
// and where that start stands.
//
//   none     no R was started early (or the one started was abandoned): one
//            may be started.
//   started  an R runs: it has its preamble, has loaded its packages, and its
//            script thread holds the user's script until the run decides.
//   failed   the start failed: none is tried again; the run starts R itself
//            at the last close and reports why it fails.
//   taken    the run has begun and owns whatever R there was: nothing is
//            started early any more.
//
// Started, Failed and Abandon move between none and the other two; Take ends
// in taken from any state. Abandon stops the R started early (RSession::Stop)
// without it ever seeing the user's script; so does destruction. The owner
// stops what else lives in the session's folder (the input writers) first.
// Engine thread only.
#pragma once

#include <memory>

namespace KBT {

class RSession;

class EarlyRStart {
 public:
  EarlyRStart();
  ~EarlyRStart();
  EarlyRStart(const EarlyRStart&) = delete;
  EarlyRStart& operator=(const EarlyRStart&) = delete;

  bool MayStart() const { return state_ == State::kNone; }
  bool HasR() const { return state_ == State::kStarted; }

  // none -> started: keeps the session of the R just started (in any other
  // state that session is stopped and goes).
  void Started(std::unique_ptr<RSession> session) noexcept;
  // none -> failed.
  void Failed() noexcept;
  // started -> none: stops that R and lets its session go. Nothing in the
  // other states.
  void Abandon() noexcept;
  // -> taken: the session of the R started early, or null when none runs.
  std::unique_ptr<RSession> Take() noexcept;

 private:
  enum class State { kNone, kStarted, kFailed, kTaken };

  State state_ = State::kNone;
  std::unique_ptr<RSession> session_;
};

}  // namespace KBT
