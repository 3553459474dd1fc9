/*
 * Decides, under one mutex, whether a cancel or the commit of the run comes first, and wakes the
 * waits when the cancel wins.
 */
#include "host/cli/run_cancel.h"

#include <memory>
#include <mutex>

namespace VorlentCli {

std::atomic<int> g_cancelRequested{0};
std::atomic<int> g_cancelSignal{0};

namespace {

struct CancelState {
  std::mutex mutex;
  std::unique_ptr<KBT::CancelSignal> event = std::make_unique<KBT::CancelSignal>();
  bool committing = false;
  int lateSignal = 0;
};

CancelState& State() {
  static CancelState state;
  return state;
}

}  // namespace

CancelAnswer RequestCancel(int signal) {
  CancelState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.committing) {
    if (s.lateSignal == 0) s.lateSignal = signal;
    return CancelAnswer::TooLate;
  }
  if (g_cancelRequested != 0) return CancelAnswer::AlreadyCancelled;
  // The signal goes first: whoever sees g_cancelRequested set then finds the signal there already.
  g_cancelSignal = signal;
  g_cancelRequested = 1;
  s.event->Fire();
  return CancelAnswer::Cancelled;
}

const KBT::CancelSignal& CancelEvent() {
  CancelState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return *s.event;
}

bool BeginCommit() {
  CancelState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // RequestCancel takes the same mutex, so of a cancel and a commit only the first to lock it
  // takes effect.
  if (g_cancelRequested != 0) return false;
  s.committing = true;
  return true;
}

int LateSignal() {
  CancelState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.lateSignal;
}

void ResetCancel() {
  CancelState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  g_cancelRequested = 0;
  g_cancelSignal = 0;
  s.committing = false;
  s.lateSignal = 0;
  // The old event is destroyed here, so no reference from CancelEvent may still be in use.
  s.event = std::make_unique<KBT::CancelSignal>();
}

RunCancelled::RunCancelled() : KBT::Error(u"the run was cancelled") {}

}  // namespace VorlentCli
