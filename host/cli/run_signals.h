// RunSignals: Ctrl-C, SIGTERM (what `timeout` or a service manager sends) and
// SIGHUP (a closed terminal) during a run.
//
// The first of them asks the run to cancel, as a person's cancel in the
// engine would: it sets g_cancelSignal and g_cancelRequested (tool_run.h), and
// the run stops, cleans up and ends with 128 + the signal's number. A second
// one while the cancel goes on stops the run at once, in a bounded time:
// every process of the run is killed (RunLeftovers), which frees the run from
// whatever it waited for; the run gets kUnwindMs to finish its own clean-up
// (it calls RunEnded), then whatever it made is removed, a line says so, and
// the program exits with 128 + the second signal's number.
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
  KBT::UniqueFd signals_;
  KBT::CancelSignal stop_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool runEnded_ = false;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace VorlentCli
