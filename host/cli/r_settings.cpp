#include "host/cli/r_settings.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/cli/cli_error.h"
#include "host/cli/run_cancel.h"
#include "platform/descriptor.h"

extern char** environ;

namespace VorlentCli {

namespace {

std::string Trimmed(std::string s) {
  size_t end = s.find_last_not_of(" \t\r\n");
  s.erase(end == std::string::npos ? 0 : end + 1);
  size_t begin = s.find_first_not_of(" \t\r\n");
  return begin == std::string::npos ? std::string() : s.substr(begin);
}

// What the program prints on stdout; its stdin is empty, its stderr ours.
// Empty when it cannot be started or does not end with status 0. A cancel of
// the run ends the program (in a process group of its own, with whatever it
// started) and throws RunCancelled.
std::string OutputOf(const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The run's signals are blocked in this process (a watcher reads them) and
  // SIGPIPE is ignored; the program gets them as any program does.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, runSignals;
  sigemptyset(&none);
  sigemptyset(&runSignals);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&runSignals, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &runSignals);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  KBT::UniqueFd from(out[0]);
  if (rc != 0) return std::string();
  std::string text;
  bool cancelled = false;
  char buf[4096];
  for (;;) {
    const KBT::WaitResult wait =
        KBT::WaitForDescriptor(from.Get(), POLLIN, 0xFFFFFFFFu, &CancelEvent());
    if (wait == KBT::WaitResult::Cancelled) {
      cancelled = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    if (wait == KBT::WaitResult::Failed) break;
    ssize_t n = ::read(from.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  from.Reset();
  // A program that closed its stdout may still run: its end is waited for
  // within reach of the cancel too.
  KBT::UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!cancelled && ended.IsOpen() &&
      KBT::WaitForDescriptor(ended.Get(), POLLIN, 0xFFFFFFFFu, &CancelEvent()) ==
          KBT::WaitResult::Cancelled) {
    cancelled = true;
    ::kill(-pid, SIGKILL);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (cancelled) throw RunCancelled();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

// R's version is the version of its base package.
std::string VersionOfHome(const std::string& home) {
  std::ifstream in(home + "/library/base/DESCRIPTION");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Version:", 0) == 0) return Trimmed(line.substr(8));
  return std::string();
}

}  // namespace

std::string FindOnPath(const std::string& program) {
  const char* env = std::getenv("PATH");
  // No PATH at all: the shell's own default.
  std::string path = env ? env : "/bin:/usr/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = path.find(':', start);
    std::string folder = path.substr(start, colon == std::string::npos ? colon : colon - start);
    std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) return std::string();
    start = colon + 1;
  }
}

RInstallation FindR() {
  const std::string how =
      "install R, or name a settings folder that holds RPluginSettings.ini with --settings or "
      "VORLENT_SETTINGS";
  RInstallation r;
  r.program = FindOnPath("R");
  if (r.program.empty()) throw Utf8Error("R was not found on the PATH: " + how);
  r.home = Trimmed(OutputOf({r.program, "RHOME"}));
  if (r.home.empty()) throw Utf8Error(r.program + " RHOME did not name R's home: " + how);
  r.version = VersionOfHome(r.home);
  if (r.version.empty())
    throw Utf8Error("R's version was not found in " + r.home + "/library/base/DESCRIPTION: " + how);
  return r;
}

std::string SettingsFileText(const RInstallation& r) {
  return "[Settings]\nRVersion=" + r.version + "\nRExePath=" + r.home + "\n";
}

void WriteSettingsFolder(const std::string& folder, const RInstallation& r) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw Utf8Error(folder + ": " + std::strerror(errno));
  const std::string file = folder + "/RPluginSettings.ini";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << SettingsFileText(r);
  out.close();
  if (!out) throw Utf8Error(file + ": cannot write there: " + std::strerror(errno));
}

}  // namespace VorlentCli
