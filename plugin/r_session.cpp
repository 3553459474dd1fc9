/*
 * Makes a session's temp folder under the engine's TempPath and ends the session through Stop,
 * whose swallowed exceptions let destruction continue.
 */
#include "plugin/r_session.h"

#include "plugin/r_interface.h"

namespace KBT {

RSession::RSession(RInterface& tool)
    : rTemp(Tstr<WChar>(tool.InitVar(u"TempPath"))), pipesOfRun(tool) {}

RSession::~RSession() {
  Stop();
}

void RSession::Stop() noexcept {
  hold.Abandon();
  try {
    process.KillChildProcesses();
    process.StopProcess();
  } catch (...) {
  }
}

}  // namespace KBT
