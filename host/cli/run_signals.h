// RunSignals: Ctrl-C, SIGTERM (what `timeout` or a service manager sends) and
// SIGHUP (a closed terminal) during a run, and a stdout or stderr whose reader
// went away (a pipe into `head`).
//
// The first of them asks the run to cancel, as a person's cancel in the
// engine would (RequestCancel, run_cancel.h), and the run stops, cleans up and
// ends with 128 + the signal's number. A closed stdout or stderr is such a
// cancel, for SIGPIPE (141): SIGPIPE itself is ignored while a RunSignals
// lives, so that a write there fails with EPIPE instead of ending the program
// unclean, and the watcher sees the pipe's reader go (poll reports POLLERR on
// the pipe, POLLHUP on a socket) even when nothing more is written. A closed
// stream never counts as a second signal. A second signal while the cancel
// goes on stops the run at once, in a bounded time:
// every process of the run is killed (RunLeftovers), which frees the run from
// whatever it waited for; the run gets kUnwindMs to finish its own clean-up
// (it calls RunEnded), then whatever it made is removed, a line says so, and
// the program exits with 128 + the second signal's number. Once the outputs
// are being put in place (BeginCommit), no signal cancels or stops the run:
// the commit is short and is never left half done.
//
// No handler runs in a signal's context: the signals are blocked in every
// thread (make the RunSignals before any other thread, which inherits the
// mask) and read from a signalfd by a watcher thread of its own, where the
// flags are set and the forced stop runs. One RunSignals at a time;
// destroying it stops the watcher and unblocks the signals again.
#pragma once

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/descriptor.h"

namespace VorlentCli {

class RunSignals {
 public:
  static constexpr int kUnwindMs = 2000;

  // Throws std::system_error when the signals cannot be taken over.
  RunSignals();
  ~RunSignals();
  RunSignals(const RunSignals&) = delete;
  RunSignals& operator=(const RunSignals&) = delete;

  // The run has ended and cleaned up after itself. While a forced stop is
  // under way this does not return: the forced stop ends the program.
  void RunEnded();

 private:
  void Watch();
  [[noreturn]] void StopAtOnce(int signal);

  sigset_t previousMask_;
  struct sigaction previousPipe_ {};
  // stdout and stderr when they are pipes or sockets, whose closing is watched; -1 otherwise.
  int streams_[2] = {-1, -1};
  KBT::UniqueFd signals_;
  KBT::CancelSignal stop_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool runEnded_ = false;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace VorlentCli
