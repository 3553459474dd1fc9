// GuardedProcess: a program started under a guardian, so that the program and
// everything it starts end with their owner, however the owner ends (the
// stand-in for a Windows job object that kills its processes when its last
// handle closes).
//
// The guardian is a small process forked by the owner before the program. It
// makes itself the child subreaper of what it starts (a process whose parent
// ends becomes the guardian's child, even one that left for a session of its
// own), starts the program as its child, tells the owner how the program
// ended, and holds the read end of a lifeline pipe whose write end only the
// owner holds. When the lifeline ends (End, the destructor, or the owner's
// death: a crash or SIGKILL) or the guardian gets SIGTERM, the guardian kills
// the program's process group and every process it has become the parent of,
// generation by generation, reaps them and exits. A program blocked in a
// FIFO open or computing without pause ends all the same.
//
// Between the fork and the program's exec only async-signal-safe calls run
// (prctl, sigaction, open, dup2, close, pipe2, fork, chdir, setpgid, execve,
// signalfd, poll, read, write, waitid, waitpid, kill, getdents64, _exit):
// the owner may have other threads, and its allocator's lock with them.
// Everything the program gets is made before the fork.
//
// The program gets: the working directory asked for (empty: the owner's), the
// null device as its standard streams and no other descriptor, an empty
// signal mask, SIGPIPE at its default action (other dispositions as the
// owner's: handlers reset, ignored ones stay ignored), a process group of its
// own (its id is the group's), and exactly the environment given.
//
// An owner may name a folder of its own (its pipe folder) that the guardian
// removes, with the files in it, when the owner has died before the lifeline
// ended: a dead owner cannot remove it itself. An owner that ends the
// lifeline itself keeps its folder.
//
// The guardian leaves the program unreaped when it ends, until the lifeline
// ends: its id, and so its group's, stays the program's, so the owner may
// signal the group (-Pid()) until End. A forked guardian shares the owner's
// memory pages copy-on-write; it writes to none but its stack's.
//
// One owner thread uses the object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/descriptor.h"
#include "platform/process_table.h"

namespace KBT {

class GuardedProcess {
 public:
  // Starts argv[0] (a path; no search) with argv and env ("NAME=value").
  // ownersFolder: the folder removed should the owner die first (empty:
  // none). Throws std::system_error with the error of the step that failed
  // (the fork, the working directory, the exec).
  GuardedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& workingDirectory,
                 const std::string& ownersFolder = std::string());
  // End().
  ~GuardedProcess();
  GuardedProcess(const GuardedProcess&) = delete;
  GuardedProcess& operator=(const GuardedProcess&) = delete;

  // The program's id, which is also its process group's.
  pid_t Pid() const { return pid_; }
  // The guardian's id: every process of the program descends from it.
  pid_t GuardianPid() const { return guardian_; }

  // Waits up to timeoutMs (0: not at all) for the program to end; true once
  // it has. A program whose guardian is gone (killed by someone) has ended
  // when it is no longer there.
  bool WaitForEnd(uint32_t timeoutMs);
  // Once ended: how, as waitid says it (CLD_EXITED with the exit status,
  // CLD_KILLED or CLD_DUMPED with the signal). False when it is not known
  // (not ended, or the guardian is gone).
  bool EndStatus(int* code, int* status) const;
  // Whether the program's process group id is still the program's: true
  // until End, unless the guardian is gone and so is the program.
  bool GroupIsOurs() const;

  // Whether a process of a reading is the program or one it started: a member
  // of the program's group (while GroupIsOurs) or a descendant of the
  // guardian. The guardian itself is not.
  bool Holds(const ProcessEntry& e, const ProcessTable& table) const;

  // Ends the lifeline: the guardian kills the program's group and every
  // process it has become the parent of, reaps them and exits; waits for it.
  // Nothing once done.
  void End();

 private:
  // Reads the guardian's reports: blocking when wait, else only what is
  // there. False at their end (the guardian is gone).
  bool ReadReport(bool wait);

  pid_t pid_ = -1;
  pid_t guardian_ = -1;
  uint64_t startTime_ = 0;  // the program's, to know it from a later one with its id
  UniqueFd lifeline_;       // write end; its end ends the program
  UniqueFd reports_;        // read end of the guardian's reports
  bool ended_ = false;
  bool statusKnown_ = false;
  bool guardianGone_ = false;
  int endCode_ = 0;
  int endStatus_ = 0;
};

}  // namespace KBT
