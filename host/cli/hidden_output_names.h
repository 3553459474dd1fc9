// The hidden names beside an output's destination: the command writes an
// output there until the run has succeeded, and keeps the file an output
// replaces there until every output is in place (output_commit.h):
//
//   .<name>.vorlent-run-<pid>-<start>-XXXXXX            the output being written
//   .<name>.vorlent-run-<pid>-<start>-XXXXXX.replaced   the file it replaced
//
// <name> is the destination's file name, <pid>-<start> the tag of the run
// that made them (run_tag.h), so that what a run whose process is gone left
// (a run killed with SIGKILL) can be told from what a run still at work holds.
#pragma once

#include <string>

namespace VorlentCli {

// "<folder>.<name>.vorlent-run-<pid>-<start>-XXXXXX" for mkostemp; `folder` is
// empty or ends in '/'.
std::string HiddenOutputPattern(const std::string& folder, const std::string& name);

// The name under which the file an output replaces is kept, beside its hidden file.
std::string ReplacedFileName(const std::string& hiddenPath);

// Reclaims, in `folder` (empty or ending in '/'), the hidden files beside
// `name` that runs whose process no longer exists left: an output being
// written is removed; a file it replaced is put back when nothing stands at
// `name`, else removed. Only regular files of exactly these names are
// touched; what cannot be removed is left.
void ReclaimHiddenFilesOfEndedRuns(const std::string& folder, const std::string& name);

// Reclaims one hidden output of a run known to have ended (its list named
// it): the output being written is removed, and the file it replaced is put
// back when nothing stands at the destination, else removed. False, touching
// nothing, when the path is not a hidden output's name.
bool ReclaimHiddenOutput(const std::string& hiddenPath);

}  // namespace VorlentCli
