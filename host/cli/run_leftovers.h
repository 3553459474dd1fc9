// RunLeftovers: what a run of the command has made, for the one clean-up that
// cannot wait for the run to unwind (a second Ctrl-C, SIGTERM or SIGHUP).
//
// The run registers its files and folders as it makes them: the private temp
// folder the command gives the run (the plug-in makes its pipe folder in it,
// see PrivateTempFolder), the engine's temp folder and the hidden files of the
// outputs. KillProcesses ends every process of the run with SIGKILL (this
// program's children with their process groups, which is where R and what it
// started run, and anything whose command line names a registered folder);
// RemovePaths removes every registered path. Neither waits for the run. Safe
// from any thread (not from a signal handler).
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace VorlentCli {

class RunLeftovers {
 public:
  // The program's one list.
  static RunLeftovers& Get();

  // A file, or a folder removed with everything in it.
  void Add(const std::string& path);
  // Ends every process of the run with SIGKILL.
  void KillProcesses();
  // Removes every registered path.
  void RemovePaths();

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

// A private folder for the run, made under $TMPDIR (or /tmp when that is
// unset or holds characters a pipe path may not) and given to the run as
// TMPDIR, so that what the plug-in makes there is known; registered with
// RunLeftovers and removed with everything in it when it goes.
class PrivateTempFolder {
 public:
  PrivateTempFolder();  // throws Error when the folder cannot be made
  ~PrivateTempFolder();
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace VorlentCli
