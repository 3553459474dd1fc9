// Runs the command and signals it: at a moment the test names (a text the
// command prints, or the first thing it makes in its TMPDIR), one or more
// signals in a row; then what is left of the run once the command has ended.
//
// The test process becomes a child subreaper, so that whatever the run
// leaves running (R, what R started) becomes its child and is found.
#pragma once

#include <sys/prctl.h>

#include <csignal>
#include <set>

#include "cli_test_support.h"
#include "platform/process_walk.h"

namespace cli_test {

struct SignalledRun {
  bool signalled = false;  // the moment came and the signals were sent
  int status = -1;         // exit status; -1 when it did not exit normally in time
  std::string out;
  std::string err;
  // Processes of the run still there after it ended: its orphans, members of
  // R's process group, anything whose command line names the run's TMPDIR.
  std::vector<pid_t> left;
};

namespace signalled_run_detail {

struct Proc {
  pid_t pid = -1, parent = -1, group = -1;
  char state = 0;
  std::string cmdline;
};

inline std::string ProcText(const std::string& pid, const char* name) {
  return ReadFile("/proc/" + pid + "/" + name);
}

inline std::vector<Proc> Processes() {
  std::vector<Proc> out;
  KBT::ProcessWalk walk;
  KBT::ProcessEntry e;
  while (walk.Next(&e))
    out.push_back({e.pid, e.parent, e.group, e.state, ProcText(std::to_string(e.pid), "cmdline")});
  return out;
}

// The process groups of the command's descendants, other than the test's own.
inline void NoteGroups(pid_t command, std::set<pid_t>& groups) {
  std::set<pid_t> family = {command};
  for (bool grew = true; grew;) {
    grew = false;
    for (const Proc& p : Processes())
      if (family.count(p.parent) && !family.count(p.pid)) {
        family.insert(p.pid);
        if (p.group != getpgrp()) groups.insert(p.group);
        grew = true;
      }
  }
}

// Whether the signal is pending for the process (sent, not yet taken).
inline bool Pending(pid_t pid, int signal) {
  const std::string status = ProcText(std::to_string(pid), "status");
  for (const char* field : {"\nShdPnd:\t", "\nSigPnd:\t"}) {
    const size_t at = status.find(field);
    if (at == std::string::npos) continue;
    const unsigned long long mask = std::strtoull(status.c_str() + at + 9, nullptr, 16);
    if (mask & (1ull << (signal - 1))) return true;
  }
  return false;
}

inline std::vector<pid_t> LeftOver(const std::set<pid_t>& groups, const std::string& tmp) {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::vector<pid_t> left;
  for (const Proc& p : Processes()) {
    if (p.pid == getpid() || p.state == 'Z' || p.state == 'X') continue;
    if (p.parent == getpid() || groups.count(p.group) || p.cmdline.find(tmp) != std::string::npos)
      left.push_back(p.pid);
  }
  return left;
}

// The command has made its private folder in tmp. (Other things may come
// first: a sanitizer's runtime keeps a file of its own there.)
inline bool MadeItsFolder(const std::string& tmp) {
  for (const std::string& name : FolderEntries(tmp))
    if (name.compare(0, 12, "vorlent-run-") == 0) return true;
  return false;
}

}  // namespace signalled_run_detail

// Runs args with TMPDIR=tmp (and each NAME=VALUE of extraEnv); once `moment`
// shows on stdout or stderr (empty: once tmp holds the command's folder), and
// afterMs later, sends `signals` one right after the other.
inline SignalledRun RunAndSignal(const std::vector<std::string>& args, const std::string& tmp,
                                 const std::string& moment, const std::vector<int>& signals,
                                 int timeoutSeconds = 120, int afterMs = 0,
                                 std::vector<std::string> extraEnv = {}) {
  using namespace signalled_run_detail;
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  SignalledRun result;
  std::set<pid_t> groups;
  extraEnv.push_back("TMPDIR=" + tmp);
  bool seen = false;
  std::chrono::steady_clock::time_point seenAt;
  ProgramResult r =
      RunProgram(args, timeoutSeconds, extraEnv, [&](pid_t pid, const ProgramResult& sofar) {
        if (result.signalled) return;
        if (!seen) {
          seen = moment.empty() ? MadeItsFolder(tmp)
                                : (sofar.out + sofar.err).find(moment) != std::string::npos;
          seenAt = std::chrono::steady_clock::now();
        }
        if (!seen || std::chrono::steady_clock::now() - seenAt < std::chrono::milliseconds(afterMs))
          return;
        NoteGroups(pid, groups);
        for (int s : signals) {
          // A signal sent while the same one is still pending would merge with it.
          for (int i = 0; i < 100000 && Pending(pid, s); ++i) usleep(100);
          kill(pid, s);
        }
        result.signalled = true;
      });
  result.status = r.status;
  result.out = r.out;
  result.err = r.err;
  // A killed process takes a moment to go.
  result.left = LeftOver(groups, tmp);
  for (int i = 0; i < 500 && !result.left.empty(); ++i) {
    usleep(10000);
    result.left = LeftOver(groups, tmp);
  }
  // The test reports them; they go all the same.
  for (pid_t p : result.left) kill(p, SIGKILL);
  return result;
}

}  // namespace cli_test
