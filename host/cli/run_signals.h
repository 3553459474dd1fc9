// RunSignals: Ctrl-C, SIGTERM (what `timeout` or a service manager sends) and
// SIGHUP (a closed terminal) during a run.
//
// The first of them asks the run to cancel, as a person's cancel in the
// engine would: it sets g_cancelSignal and g_cancelRequested (tool_run.h), and
// the run stops, cleans up and ends with 128 + the signal's number. A second
// one while the cancel goes on does not wait for it: `forcedStop` runs (it
// ends what the run started and removes what it made, see RunLeftovers) and
// the program exits at once with 128 + the second signal's number.
//
// No handler runs in a signal's context: the signals are blocked in every
// thread (make the RunSignals before any other thread, which inherits the
// mask) and read from a signalfd by a watcher thread of its own, where the
// flags are set and the forced stop runs. One RunSignals at a time;
// destroying it stops the watcher and unblocks the signals again.
#pragma once

#include <signal.h>

#include <functional>
#include <thread>

#include "platform/descriptor.h"

namespace VorlentCli {

class RunSignals {
 public:
  // forcedStop(signal) must end quickly; the exit follows it. Throws
  // std::system_error when the signals cannot be taken over.
  explicit RunSignals(std::function<void(int)> forcedStop);
  ~RunSignals();
  RunSignals(const RunSignals&) = delete;
  RunSignals& operator=(const RunSignals&) = delete;

 private:
  void Watch();

  std::function<void(int)> forcedStop_;
  sigset_t previousMask_;
  KBT::UniqueFd signals_;
  KBT::CancelSignal stop_;
  std::thread watcher_;
};

}  // namespace VorlentCli
