// ProcessWalk: the processes of this machine, one /proc entry at a time, for
// code that may not allocate memory: a child between fork and exec, or a
// process that outlives the threads it was forked from. It uses only open,
// getdents64, read and close, into buffers of its own, and so is
// async-signal-safe. ProcessTable is the allocating reading built on it.
//
// ProcessEntry is what /proc/<pid>/stat says of one process: its id, its
// parent's, its process group's, its state letter and its start time (clock
// ticks after boot; with the id it tells a process from a later one that was
// given the same id). The command name (field 2) may hold blanks and
// parentheses, so the fields are read after its last ')'.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace KBT {

struct ProcessEntry {
  pid_t pid = -1;
  pid_t parent = -1;
  pid_t group = -1;
  char state = 0;
  uint64_t startTime = 0;

  // Neither a zombie nor dead: it may still run, and a signal reaches it.
  bool IsLive() const { return state != 0 && state != 'Z' && state != 'X'; }
};

// What reading one process's /proc/<pid>/stat found.
enum class ProcessLookup {
  Found,       // the entry was read
  None,        // no process has this id
  Unreadable,  // there may be one, but its entry could not be opened or read
};

// Reads /proc/<pid>/stat into *entry (which only Found fills). A pid of 0 or
// less is None. Async-signal-safe.
ProcessLookup LookUpProcess(pid_t pid, ProcessEntry* entry);

// Reads /proc/<pid>/stat into *entry; false when there is no such process
// (or its entry cannot be read). Async-signal-safe.
bool ReadProcessEntry(pid_t pid, ProcessEntry* entry);

class ProcessWalk {
 public:
  // Opens /proc; Failed() when it cannot be read.
  ProcessWalk();
  ~ProcessWalk();
  ProcessWalk(const ProcessWalk&) = delete;
  ProcessWalk& operator=(const ProcessWalk&) = delete;

  bool Failed() const { return failed_; }
  // The next process of the list; false at its end (or on a failure, which
  // Failed() then tells). A process that ends while it is read is left out.
  bool Next(ProcessEntry* entry);

 private:
  int fd_ = -1;
  bool failed_ = false;
  int filled_ = 0;  // bytes of buffer_ that getdents64 filled
  int at_ = 0;      // the next record in buffer_
  alignas(8) char buffer_[4096];
};

}  // namespace KBT
