// Helpers of the process tests: a scratch folder, whole-file reads, and
// waits for a process to be gone, all looked up in /proc.
#pragma once

#include <ftw.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_walk.h"

extern char** environ;

namespace proctest {

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/vorlent-proc-test-XXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
  }
  ~Scratch() {
    if (!path_.empty()) nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "re")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// The numbers of a file, once it holds `count` of them on whole lines; empty
// when it does not within 10 s.
inline std::vector<pid_t> WaitForPids(const std::string& path, size_t count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::vector<pid_t> pids;
    std::istringstream in(ReadText(path));
    std::string line;
    while (std::getline(in, line) && in.good()) {
      std::istringstream words(line);
      long v;
      while (words >> v) pids.push_back(static_cast<pid_t>(v));
    }
    if (pids.size() >= count) return pids;
    if (std::chrono::steady_clock::now() > end) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Gone: no such process, or a zombie (it ended and waits to be reaped).
inline bool Gone(pid_t pid) {
  KBT::ProcessEntry e;
  return !KBT::ReadProcessEntry(pid, &e) || !e.IsLive();
}

// Whether the process is gone within `ms`: a killed process takes a moment.
inline bool GoneWithin(pid_t pid, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!Gone(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Starts /bin/sh -c script as a child of the test; -1 on failure.
inline pid_t StartShell(const std::string& script) {
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return -1;
  return pid;
}

// Whatever the test leaves running is killed at the end of the scope.
struct KillAtEnd {
  std::vector<pid_t>& pids;
  ~KillAtEnd() {
    for (pid_t p : pids)
      if (p > 0 && !Gone(p)) ::kill(p, SIGKILL);
  }
};

}  // namespace proctest
