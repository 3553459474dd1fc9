/*
 * Ends the processes of a run and removes its files without the run's help. KillProcesses finds
 * processes through /proc by parent, by process group and by registered folders named in their
 * command lines; RemovePaths deletes what was registered. PrivateTempFolder points TMPDIR at a new
 * folder for its lifetime and registers it, so both clean-ups cover it. Each works on a copy of
 * the list, so the mutex is not held during the slow steps.
 */
#include "host/cli/run_leftovers.h"

#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "host/cli/cli_error.h"
#include "host/cli/input_source.h"
#include "platform/pipe_folder.h"

namespace VorlentCli {

namespace {

// With the 1 ms pause after each pass, this is at least 0.1 s of trying before giving up.
constexpr int kKillPasses = 100;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

void RemovePath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode))
    ::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  else
    ::unlink(path.c_str());
}

// Reads in pieces to the end, as /proc files do not tell their size beforehand. Empty when the
// process is already gone.
std::string ProcFile(const char* pid, const char* name) {
  std::string out;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/%s", pid, name);
  if (FILE* f = std::fopen(path, "re")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

struct ProcessInfo {
  pid_t pid = -1;
  pid_t parent = -1;
  pid_t group = -1;
  char state = 0;
};

// The command name (field 2 of stat) may hold blanks and parentheses: parse
// after the last ')'.
bool ReadProcess(const char* name, ProcessInfo* p) {
  const std::string stat = ProcFile(name, "stat");
  // In "42 (a) b) S 1 42" this leaves " S 1 42": state S, parent 1, group 42.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  int parent = -1, group = -1;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &p->state, &parent, &group) != 3)
    return false;
  p->pid = static_cast<pid_t>(std::atoi(name));
  p->parent = parent;
  p->group = group;
  return true;
}

}  // namespace

RunLeftovers& RunLeftovers::Get() {
  static RunLeftovers leftovers;
  return leftovers;
}

void RunLeftovers::Add(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  paths_.push_back(path);
}

void RunLeftovers::KillProcesses() {
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paths = paths_;
  }
  std::vector<std::string> folders;
  for (const std::string& p : paths) {
    struct stat st {};
    // The slash at the end keeps /tmp/run1 from matching a process that names /tmp/run10.
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(p + "/");
  }
  const pid_t self = ::getpid();
  const pid_t ownGroup = ::getpgrp();
  std::set<pid_t> groups;
  // A process may start another while the list is read: read it again until
  // it holds no live process of the run.
  for (int pass = 0; pass < kKillPasses; ++pass) {
    DIR* proc = ::opendir("/proc");
    if (!proc) break;
    bool found = false;
    while (dirent* e = ::readdir(proc)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      ProcessInfo p;
      // A zombie is past killing; counting it as found would keep the passes going up to the
      // limit.
      if (!ReadProcess(e->d_name, &p) || p.pid == self || p.state == 'Z' || p.state == 'X')
        continue;
      bool ours = p.parent == self || groups.count(p.group) > 0;
      // A group of 1 would turn the kill below into kill(-1), which signals every process it may,
      // and this program's own group includes the program itself.
      if (p.parent == self && p.group > 1 && p.group != ownGroup) groups.insert(p.group);
      if (!ours) {
        const std::string cmdline = ProcFile(e->d_name, "cmdline");
        for (const std::string& f : folders) ours = ours || cmdline.find(f) != std::string::npos;
      }
      if (!ours) continue;
      ::kill(p.pid, SIGKILL);
      found = true;
    }
    ::closedir(proc);
    for (pid_t g : groups) ::kill(-g, SIGKILL);
    if (!found) break;
    ::usleep(1000);  // a killed process takes a moment to become a zombie
  }
}

void RunLeftovers::RemovePaths() {
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paths = paths_;
  }
  for (const std::string& p : paths) RemovePath(p);
}

PrivateTempFolder::PrivateTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp) {
    // Tells an empty TMPDIR from one that was not set, so that the destructor can restore either.
    hadPrevious_ = true;
    previous_ = tmp;
  }
  // The run's folder must be where the plug-in will make its pipe folder.
  const std::string parent = KBT::PrivatePipeParent();
  if (parent != "/tmp") CheckTempFolder(parent);
  std::string pattern = parent + "/vorlent-run-XXXXXX";
  // mkdtemp writes the name it chose over the X's, so pattern then holds the real path. TMPDIR is
  // changed only once this has succeeded.
  if (!::mkdtemp(&pattern[0]))
    throw Utf8Error(parent + ": cannot make the run's temp folder there: " + std::strerror(errno));
  path_ = pattern;
  ::setenv("TMPDIR", path_.c_str(), 1);
  RunLeftovers::Get().Add(path_);
}

PrivateTempFolder::~PrivateTempFolder() {
  RemovePath(path_);
  if (hadPrevious_)
    ::setenv("TMPDIR", previous_.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace VorlentCli
