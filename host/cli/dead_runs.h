// ReclaimDeadRuns: removes what runs of the command left under a temp folder
// when they were killed before they could clean up (SIGKILL, a crash, a
// power cut): every private folder (PrivateTempFolder) whose process is gone,
// or is a later process with the same id, goes with everything in it (the
// plug-in's pipe folder with its FIFOs, R's session folder), and so does
// every path on its list (RunLeftovers: the engine's temp folder with the
// input cache's files, the outputs' hidden files; a file that an output
// replaced and that the run kept beside it goes back to its place when
// nothing stands there, see hidden_output_names.h).
//
// A folder of a run whose process still runs is not touched (nor one whose
// name does not tell its process's start time), nor a name of
// another kind, nor a symbolic link, nor anything this user does not own, nor
// a path on a list that is not absolute. Returns the number of runs
// reclaimed.
#pragma once

#include <string>

namespace VorlentCli {

int ReclaimDeadRuns(const std::string& parent);

}  // namespace VorlentCli
