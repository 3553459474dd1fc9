// The cancel of the command's one run, asked for by the first Ctrl-C, SIGTERM
// or SIGHUP, or by a closed stdout or stderr (run_signals.h), and heeded by
// every phase of the run.
//
// Asking sets g_cancelSignal and g_cancelRequested, which the run checks
// between records and the engine answers the tool's progress with, and fires
// CancelEvent(), which every blocking wait of the run's opening includes (a
// FIFO input that no one writes to yet, a pipe that is slow to fill, R RHOME),
// so that none of them outlasts the cancel. Such a wait throws RunCancelled.
//
// Once the outputs are being put in place (BeginCommit), the run can no
// longer be cancelled: the commit is a few renames that must not be left half
// done, so a request then is too late and is only noted (LateSignal). Safe
// from any thread (not from a signal handler).
#pragma once

#include <atomic>

#include "platform/descriptor.h"
#include "recordlib/error.h"

namespace VorlentCli {

// Set (from any thread: both are lock-free) when a run under way is to stop;
// and the signal that asked, 0 when it was none (counted as Ctrl-C). Set the
// signal first. RequestCancel sets both.
extern std::atomic<int> g_cancelRequested;
extern std::atomic<int> g_cancelSignal;

enum class CancelAnswer {
  Cancelled,         // the first request: the run cancels
  AlreadyCancelled,  // a cancel was asked for before
  TooLate,           // the outputs are being put in place, or were
};

CancelAnswer RequestCancel(int signal);

// Readable once a cancel was asked for.
const KBT::CancelSignal& CancelEvent();

// Called once the run has succeeded, before its first output is put in place:
// false when a cancel was asked for first; else no cancel is taken from now on.
bool BeginCommit();

// The first signal that came once the commit had begun; 0 when none did.
int LateSignal();

// For another run in the same process, while none is under way: no cancel
// asked for, and none too late.
void ResetCancel();

// What a wait of the run throws when the cancel ended it.
class RunCancelled : public KBT::Error {
 public:
  RunCancelled();
};

}  // namespace VorlentCli
