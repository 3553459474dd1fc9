// PrivateTempFolder: the run's own folder, made under $TMPDIR (or /tmp when
// that is unset or holds characters a pipe path may not) and given to the run
// as TMPDIR, so that what the plug-in and R make there (the pipe folder, R's
// session folder) is known and goes with it.
//
// It sets the process-wide TMPDIR to the folder while it lives, and puts back
// what was there when it goes: make it before any thread that reads the
// environment starts, and read the user's own temp folder before it is made.
//
// The folder is named after this program's process, "vorlent-run-<pid>-<start
// time>-XXXXXX" (the start time from /proc/<pid>/stat), so that a folder
// whose process is gone, or is a later one with the same id, is known to be
// a dead run's (ReclaimDeadRuns). It holds the run's list of what it made
// (RunLeftovers::KeepListIn, the file kListName). It is registered with
// RunLeftovers and removed with everything in it when it goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace VorlentCli {

class PrivateTempFolder {
 public:
  static constexpr const char* kListName = "made";

  PrivateTempFolder();  // throws Error when the folder cannot be made
  ~PrivateTempFolder();
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  const std::string& Path() const { return path_; }

  // The process that a folder name of this kind names; false when the name
  // is not of this kind.
  static bool OwnerOf(const std::string& name, pid_t* pid, uint64_t* startTime);

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace VorlentCli
