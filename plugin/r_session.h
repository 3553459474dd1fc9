// RSession: one R process of a run and what lives exactly as long as it.
//
// It holds R's own temp folder, the process manager (R, its console and
// script pipes, the run's pipe folder), the hold of the script thread and
// the output pipes of the run. The members' order is their teardown's,
// backwards: the output pipes go before the process manager's folder that
// they live in, the process manager joins the script thread before the hold
// and the script failure that the thread uses go, and R has ended before its
// temp folder goes.
//
// The script thread writes the preamble (R's start and the packages'
// loading) at once and the user's script only once the run goes ahead
// (GoAhead); Stop, and so destruction, abandons the hold first, so that an
// R stopped before then never sees the user's script, and the thread's wait
// ends with the session.
//
// Engine thread, apart from what the script thread uses: the hold, the
// script pipe, and scriptFailure, which the engine thread reads only once the
// process manager has joined the thread.
#pragma once

#include "plugin/output_pipes_of_run.h"
#include "plugin/r_session_temp_folder.h"
#include "plugin/script_hold.h"
#include "recordlib/tstr.h"
#include "rtool/process_manager.h"

namespace KBT {

class RInterface;

class RSession {
 public:
  // R's temp folder goes into the engine's TempPath.
  explicit RSession(RInterface& tool);
  // Stop, then every member goes.
  ~RSession();
  RSession(const RSession&) = delete;
  RSession& operator=(const RSession&) = delete;

  // The run goes ahead: the script thread goes on to the user's script.
  void GoAhead() { hold.Release(); }
  // Abandons the hold, kills what R started and stops R; never throws.
  void Stop() noexcept;

  RSessionTempFolder rTemp;
  // Set by the script thread, read once the process manager has joined it.
  Tstr<WChar> scriptFailure;
  ScriptHold hold;
  VorlentProcessManager process;
  OutputPipesOfRun pipesOfRun;
};

}  // namespace KBT
