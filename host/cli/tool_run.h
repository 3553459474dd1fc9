// RunTool: one run of an R tool as the engine makes it.
//
// In order: the tool's properties and every input file are read first (so
// bad input stops the run before anything starts), the outputs' temporary
// files are made, the plug-in is loaded and its entry point called, the
// inputs and outputs are connected (outside the pass that only asks for
// layouts, the outputs no --output names too, so that what they get is counted
// and said to be dropped), each input gets its layout, its records
// with progress (none in the pass that only asks for layouts), and is closed (the last close runs
// R; with no inputs PI_PushAllRecords does), then the input handles are freed and the tool is
// closed. The run succeeded when the entry point took the tool and the tool
// reported no error; only then are the outputs put in place, all of them or
// none (output_commit.h). A cancel (run_cancel.h) is heeded in every phase
// until then.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "host/cli/run_cancel.h"
#include "host/cli/run_options.h"
#include "host/cli/terminal.h"

namespace VorlentCli {

struct OutputSummary {
  std::string name;
  std::string path;
  uint64_t records = 0;
  bool written = false;
  bool graphs = false;  // the records are report images
};

struct RunResult {
  bool succeeded = false;
  bool cancelled = false;
  int cancelSignal = 0;  // the signal that cancelled the run; 0 when none did
  int lateSignal = 0;    // a signal that came while the outputs were put in place
  std::vector<OutputSummary> outputs;
  double seconds = 0;
};

RunResult RunTool(const RunOptions& options, Terminal& terminal);

// What the run did, as its last lines: each output written ("Output1: 120
// records -> out.csv"), or sent nothing, and how the run ended: "Done in
// 1.20 s.", else that it failed or was cancelled and exactly which outputs
// were written ("no output was written.", "only Output1 was written.").
void ReportRun(const RunResult& result, Terminal& terminal);

// The exit status for a result: 0 success, 1 failed run, 128 + the signal
// for a cancelled one (130 when no signal is known, as for Ctrl-C).
int ExitStatus(const RunResult& result);

}  // namespace VorlentCli
