// RunLeftovers: what a run of the command has made and started, for the
// clean-ups that cannot wait for the run to unwind (a second Ctrl-C, SIGTERM
// or SIGHUP), for the end of the program, and for a later run when this one
// was killed before any clean-up (SIGKILL).
//
// The run registers its files and folders as it makes them: the private temp
// folder the command gives the run (PrivateTempFolder; the plug-in makes its
// pipe folder in it), the engine's temp folder (with the input cache's files)
// and the hidden files of the outputs. Once KeepListIn names the run's list
// file, every path registered is also written to it, as an absolute path
// ended by a NUL byte, so that a later run finds what this one left
// (ReclaimDeadRuns).
//
// The run's processes are this program's descendants: its children and
// theirs, whatever process group or session they are in, because
// BecomeReaper makes this program the child subreaper of what it starts (a
// process whose parent ends becomes this program's child, not init's), and
// the members of their process groups (R's). KillProcesses ends every one of
// them with SIGKILL; RemovePaths removes every registered path. Neither waits
// for the run. Safe from any thread (not from a signal handler).
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace VorlentCli {

class RunLeftovers {
 public:
  // The program's one list.
  static RunLeftovers& Get();

  // Makes this program the child subreaper of its descendants; call it
  // before the run starts any process.
  static void BecomeReaper();

  // A file, or a folder removed with everything in it.
  void Add(const std::string& path);
  // From now on every registered path is also appended to `file`.
  void KeepListIn(const std::string& file);
  // Ends every process of the run with SIGKILL.
  void KillProcesses();
  // Once the run is over (nothing of it waits for a child any more): ends
  // whatever of the run is still there and reaps every child of the program.
  void EndProcesses();
  // Removes every registered path.
  void RemovePaths();

  // The paths a list file holds, in the order they were registered.
  static std::vector<std::string> ReadList(const std::string& file);
  // Removes a file, or a folder with everything in it; a symbolic link is
  // removed, never followed.
  static void RemovePath(const std::string& path);

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
  std::string listFile_;
};

}  // namespace VorlentCli
