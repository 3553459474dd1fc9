// Runs the command and kills it with SIGKILL at a moment the run's R (or its
// stand-in) marks: once it has written the ids to watch to a file, on one
// line. Then the test sees, through /proc, whether those and R's ancestors
// below the command (R's front end, the guardian) are gone.
#pragma once

#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "cli_test_support.h"
#include "platform/process_walk.h"

namespace cli_test {

inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

// The ids of a file once its line is whole; empty before.
inline std::vector<pid_t> PidsIn(const std::string& file) {
  std::vector<pid_t> pids;
  const std::string text = ReadFile(file);
  if (text.empty() || text.back() != '\n') return pids;
  std::istringstream in(text);
  long v;
  while (in >> v) pids.push_back(static_cast<pid_t>(v));
  return pids;
}

// No such process, or a zombie.
inline bool Gone(pid_t pid) {
  KBT::ProcessEntry e;
  return !KBT::ReadProcessEntry(pid, &e) || !e.IsLive();
}

inline bool GoneWithin(pid_t pid, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!Gone(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct KilledRun {
  ProgramResult result;
  // The ids the file named and the ancestors of its first below the
  // command; empty when the moment never came.
  std::vector<pid_t> watched;
};

// Runs args with TMPDIR=tmp; once pidsFile holds `count` ids, waits
// `settleMs` (for a process on its way into a blocking call) and kills the
// command with SIGKILL.
inline KilledRun RunAndKill(const std::vector<std::string>& args, const std::string& tmp,
                            const std::string& pidsFile, size_t count, int settleMs = 200,
                            int timeoutSeconds = 120) {
  KilledRun run;
  run.result =
      RunProgram(args, timeoutSeconds, {"TMPDIR=" + tmp}, [&](pid_t command, const ProgramResult&) {
        if (!run.watched.empty()) return;
        std::vector<pid_t> pids = PidsIn(pidsFile);
        if (pids.size() < count) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        KBT::ProcessEntry e;
        for (pid_t p = pids[0]; KBT::ReadProcessEntry(p, &e) && e.parent != command && e.parent > 1;
             p = e.parent)
          pids.push_back(e.parent);
        run.watched = pids;
        kill(command, SIGKILL);
      });
  return run;
}

}  // namespace cli_test
