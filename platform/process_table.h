// ProcessTable: one reading of every process of this machine (ProcessWalk),
// with the questions that ending a run's processes asks of it: which process
// descends from which, which are live. KillUntilNoneLeft is the one way to
// end a set of processes that may start others while they are being ended;
// WaitUntilNoneLeft the one bounded wait for a set to be gone.
//
// A reading is a snapshot: a process may start or end right after it. The
// descent follows the parent ids of the one reading, so a process whose
// parent ended is found under whoever took it over (init, or the nearest
// child subreaper, see prctl PR_SET_CHILD_SUBREAPER).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/process_walk.h"

namespace KBT {

class ProcessTable {
 public:
  // Picks processes of a reading; only live ones are offered.
  using Pick = std::function<bool(const ProcessEntry&, const ProcessTable&)>;

  static constexpr int kKillPasses = 100;
  static constexpr uint32_t kPassGapMs = 1;

  // Reads /proc now; Failed() when it could not be read.
  static ProcessTable Read();

  bool Failed() const { return failed_; }
  // Every process of the reading, by ascending id.
  const std::vector<ProcessEntry>& Entries() const { return entries_; }
  // The entry of pid; null when the reading does not hold it.
  const ProcessEntry* Find(pid_t pid) const;
  // Whether pid is a child of ancestor, a child's child, and so on (a process
  // does not descend from itself).
  bool DescendsFrom(pid_t pid, pid_t ancestor) const;
  // The live processes that descend from ancestor, by ascending id.
  std::vector<pid_t> LiveDescendantsOf(pid_t ancestor) const;

  // Sends SIGKILL to every live process that pick selects, then reads the
  // table again, kPassGapMs apart, until a reading selects none (a killed
  // process takes a moment to become a zombie; one may have started another
  // meanwhile), for at most kKillPasses readings. True when the last reading
  // selected none; false also when /proc could not be read.
  static bool KillUntilNoneLeft(const Pick& pick);
  // Sends signal to every live process that pick selects in one reading;
  // false when /proc could not be read.
  static bool SignalAll(const Pick& pick, int signal);
  // Waits up to timeoutMs, reading the table every few milliseconds, until
  // pick selects no live process; true when none is left.
  static bool WaitUntilNoneLeft(const Pick& pick, uint32_t timeoutMs);
  // Whether the process with this id and start time is there and not a
  // zombie (a later process that was given the same id does not count).
  static bool IsRunning(pid_t pid, uint64_t startTime);
  // The start time of pid; 0 when there is no such process.
  static uint64_t StartTimeOf(pid_t pid);

 private:
  // Whether the reading selects a live process, signalling each with signal
  // when signal is not 0.
  bool PickAny(const Pick& pick, int signal) const;

  std::vector<ProcessEntry> entries_;
  bool failed_ = false;
};

}  // namespace KBT
