/*
 * Moves one session's ownership through a state variable that Started, Failed and Abandon check
 * first, while Take empties it from any state.
 */
#include "plugin/early_r_start.h"

#include <utility>

#include "plugin/r_session.h"

namespace KBT {

EarlyRStart::EarlyRStart() = default;

// Defined here because destroying the unique_ptr needs the complete RSession.
EarlyRStart::~EarlyRStart() = default;

void EarlyRStart::Started(std::unique_ptr<RSession> session) noexcept {
  if (state_ != State::kNone) return;
  session_ = std::move(session);
  state_ = State::kStarted;
}

void EarlyRStart::Failed() noexcept {
  if (state_ == State::kNone) state_ = State::kFailed;
}

void EarlyRStart::Abandon() noexcept {
  if (state_ != State::kStarted) return;
  session_.reset();
  state_ = State::kNone;
}

std::unique_ptr<RSession> EarlyRStart::Take() noexcept {
  state_ = State::kTaken;
  return std::move(session_);
}

}  // namespace KBT
