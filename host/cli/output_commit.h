// CommitOutputs: puts the outputs of a run that succeeded in place, all of
// them or none.
//
// First every output's file is finished (OutputFile::Finish); nothing stands
// at a destination yet, so a cancel still ends the run, and a second signal's
// forced stop removes only hidden files. Then the run is closed to cancels
// (BeginCommit, run_cancel.h): what follows is a few renames, done whole,
// whatever signal comes. Every destination is checked before the first
// rename; then the outputs replace their destinations in order, and when one
// cannot, every one replaced before it is put back as it was (the file it
// replaced, or nothing). Only once all are in place are the replaced files
// removed. What is said of each output is what stands at its destination.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/cli/output_file.h"
#include "host/cli/record_writer.h"

namespace VorlentCli {

struct CommitResult {
  enum class Outcome { Written, Cancelled, Failed };
  Outcome outcome = Outcome::Failed;
  // Per output: it stands at its destination now. All true when Written;
  // otherwise true only where putting back what was there failed too (errors
  // says so).
  std::vector<bool> written;
  std::vector<std::string> errors;
};

// `context` is what every output's writer may show; its outputName is set for each.
CommitResult CommitOutputs(const std::vector<OutputFile*>& outputs, RunContext context);

// Called after each output has replaced its destination, while the commit
// goes on (for tests: a later step that fails, a signal in the middle).
void SetAfterReplaceForTesting(std::function<void(const OutputFile&)> step);

}  // namespace VorlentCli
