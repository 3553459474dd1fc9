#include "host/cli/run_leftovers.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/process_table.h"

namespace VorlentCli {

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char here[4096];
  if (!::getcwd(here, sizeof here)) return std::string();
  return std::string(here) + "/" + path;
}

}  // namespace

RunLeftovers& RunLeftovers::Get() {
  static RunLeftovers leftovers;
  return leftovers;
}

void RunLeftovers::BecomeReaper() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void RunLeftovers::Add(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  paths_.push_back(path);
  if (listFile_.empty()) return;
  const std::string entry = Absolute(path);
  if (entry.empty()) return;
  const int fd = ::open(listFile_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per entry: a run killed meanwhile leaves whole entries only.
  const std::string record = entry + '\0';
  ssize_t written = ::write(fd, record.data(), record.size());
  (void)written;
  ::close(fd);
}

void RunLeftovers::KeepListIn(const std::string& file) {
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listFile_ = file;
    paths.swap(paths_);
  }
  // What was registered before goes on the list as well.
  for (const std::string& p : paths) Add(p);
}

std::vector<std::string> RunLeftovers::ReadList(const std::string& file) {
  std::vector<std::string> paths;
  std::string text;
  if (FILE* f = std::fopen(file.c_str(), "re")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  // A last entry without its NUL was cut off by the kill: it does not count.
  for (size_t from = 0, end; (end = text.find('\0', from)) != std::string::npos; from = end + 1)
    if (end > from) paths.push_back(text.substr(from, end - from));
  return paths;
}

void RunLeftovers::RemovePath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode))
    ::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  else
    ::unlink(path.c_str());
}

void RunLeftovers::KillProcesses() {
  const pid_t self = ::getpid();
  const pid_t ownGroup = ::getpgrp();
  KBT::ProcessTable::KillUntilNoneLeft(
      [self, ownGroup](const KBT::ProcessEntry& e, const KBT::ProcessTable& table) {
        if (table.DescendsFrom(e.pid, self)) return true;
        // A group whose leader is of the run (R's front end, unreaped while
        // its group lives) is the run's.
        return e.group > 1 && e.group != ownGroup && table.DescendsFrom(e.group, self);
      });
}

void RunLeftovers::EndProcesses() {
  KillProcesses();
  pid_t r;
  do {
    r = ::waitpid(-1, nullptr, WNOHANG);
  } while (r > 0 || (r < 0 && errno == EINTR));
}

void RunLeftovers::RemovePaths() {
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paths = paths_;
  }
  for (const std::string& p : paths) RemovePath(p);
}

}  // namespace VorlentCli
