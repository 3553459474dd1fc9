#include "rtool/process_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/convert_string.h"
#include "platform/descriptor.h"
#include "platform/glot.h"
#include "platform/pipe_folder.h"
#include "platform/uuid_text.h"
#include "platform/win32_error.h"
#include "recordlib/error.h"

extern char** environ;

namespace KBT {

namespace {

std::string ToUtf8(const std::u16string& s) {
  Tstr<char> out;
  ConvertString(out, s.data(), static_cast<long long>(s.size()), kCodePageUtf8);
  return std::string(out.c_str(), out.Length());
}

bool IsBlank(WChar c) {
  return c == u' ' || c == u'\t';
}

// The state letter, parent id and process group of /proc/<pid>/stat; false
// when unreadable. The command name (field 2) may hold blanks and
// parentheses, so parse after the last ')'.
bool ReadProcessStat(const char* pid, char* state, pid_t* parent, pid_t* group) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (!f) return false;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* close = std::strrchr(buf, ')');
  if (!close) return false;
  int ppid = -1, pgrp = -1;
  if (std::sscanf(close + 1, " %c %d %d", state, &ppid, &pgrp) != 3) return false;
  *parent = ppid;
  *group = pgrp;
  return true;
}

// Calls visit(pid, parent, group) for every process that is not a zombie,
// until it returns false; false when /proc cannot be read.
bool ForEachLiveProcess(const std::function<bool(pid_t, pid_t, pid_t)>& visit) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  while (dirent* e = ::readdir(proc)) {
    const char* name = e->d_name;
    if (*name < '0' || *name > '9') continue;
    char state = 0;
    pid_t parent = -1, group = -1;
    if (!ReadProcessStat(name, &state, &parent, &group)) continue;
    if (state == 'Z' || state == 'X') continue;
    if (!visit(static_cast<pid_t>(std::atoi(name)), parent, group)) break;
  }
  ::closedir(proc);
  return true;
}

// Waits up to timeoutMs for the child to end, leaving it unreaped (a zombie
// keeps its id, and so its process group's id, from being given to anyone
// else). True when it has ended.
// Whether the child has ended, leaving it unreaped; *info tells how (its
// si_pid is 0 when there is no such child any more).
bool EndedUnreaped(pid_t pid, siginfo_t* info) {
  *info = siginfo_t{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  // An error (no such child) counts as ended: there is nothing to wait for.
  return r < 0 || info->si_pid == pid;
}

bool WaitForExitUnreaped(pid_t pid, uint32_t timeoutMs) {
  auto ended = [pid] {
    siginfo_t info;
    return EndedUnreaped(pid, &info);
  };
  if (ended()) return true;
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.IsOpen()) {
    WaitForDescriptor(pidfd.Get(), POLLIN, timeoutMs, nullptr);
    return ended();
  }
  for (uint32_t waited = 0; waited < timeoutMs; waited += 5) {
    ::usleep(5000);
    if (ended()) return true;
  }
  return false;
}

}  // namespace

VorlentProcessManager::VorlentProcessManager() {
  try {
    directory_ = MakePrivatePipeDirectory();
  } catch (const std::system_error& e) {
    Win32Error err;
    err.Init(Glot::s_pOneLang->XL("VorlentProcessManager: Error creating the pipe folder: "),
             e.code().value());
    throw err;
  }
  baseName_ = Tstr<char>(directory_.c_str()) + "/" + NewUuidText();
  environment_["LANGUAGE"] = "en";
}

VorlentProcessManager::~VorlentProcessManager() {
  try {
    StopProcess();
  } catch (...) {
  }
  JoinScriptWriter();
  script_.reset();
  console_.reset();
  ReleasePrivatePipeDirectory(directory_);
}

void VorlentProcessManager::CreateConsolePipes() {
  script_.reset(new OutboundNamedPipe(ScriptPipeName().c_str(), kScriptPipeTimeoutMs));
  console_.reset(new R_InboundNamedPipe(ConsolePipeName().c_str(), kConsolePipeTimeoutMs));
  pid_ = -1;
  exitCode_ = 0;
}

void VorlentProcessManager::SetChildEnvironment(const std::string& name, const std::string& value) {
  environment_[name] = value;
}

std::vector<std::string> VorlentProcessManager::SplitCommandLine(const Tstr<WChar>& line) {
  std::vector<std::string> args;
  const WChar* c = line.c_str();
  const size_t n = line.Length();
  size_t i = 0;
  std::u16string arg;
  if (n == 0) return args;
  if (c[0] == u'"') {
    for (i = 1; i < n && c[i] != u'"'; ++i) arg += c[i];
    if (i < n) ++i;
  }
  while (i < n && !IsBlank(c[i])) arg += c[i++];
  args.push_back(ToUtf8(arg));
  for (;;) {
    while (i < n && IsBlank(c[i])) ++i;
    if (i >= n) break;
    arg.clear();
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(c[i]))) {
      if (c[i] == u'\\') {
        size_t k = 0;
        while (i < n && c[i] == u'\\') {
          ++k;
          ++i;
        }
        if (i < n && c[i] == u'"') {
          arg.append(k / 2, u'\\');
          if (k % 2) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(k, u'\\');
        }
        continue;
      }
      if (c[i] == u'"') {
        if (quoted && i + 1 < n && c[i + 1] == u'"') {
          arg += u'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c[i++];
    }
    args.push_back(ToUtf8(arg));
  }
  return args;
}

void VorlentProcessManager::LaunchProcess(const Tstr<WChar>& commandLine,
                                          const Tstr<WChar>& workingDirectory) {
  Tstr<WChar> line = commandLine;
  if (line.Length() == 0 || line[0] != u'"') {
    std::u16string text(line.c_str(), line.Length());
    size_t exe = text.find(u".exe");
    if (exe == std::u16string::npos) throw Error(Glot::s_pOneLang->XL("Can only run .exe files"));
    std::u16string quoted = u"\"" + text.substr(0, exe + 4) + u"\"" + text.substr(exe + 4);
    line = Tstr<WChar>(quoted.data(), quoted.size());
  }

  auto fail = [&line](int err) {
    Win32Error e;
    e.Init(Glot::s_pOneLang->XL("@1\n CommandLine: @2\n Windows Error: ",
                                u"VorlentProcessManager: Error executing VorlentCmd", line.c_str()),
           err);
    throw e;
  };

  std::vector<std::string> args = SplitCommandLine(line);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    std::string name = eq ? std::string(*e, static_cast<size_t>(eq - *e)) : std::string(*e);
    if (!environment_.count(name)) env.emplace_back(*e);
  }
  for (const auto& kv : environment_) env.push_back(kv.first + "=" + kv.second);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  std::string cwd;
  if (!workingDirectory.IsEmpty()) {
    cwd = ToUtf8(std::u16string(workingDirectory.c_str(), workingDirectory.Length()));
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  }
  // The child gets no handle of the host: its standard streams are the null
  // device (R writes its transcript to the console pipe), and whatever the
  // host left inheritable stays with the host.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, pipeOnly;
  sigemptyset(&none);
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipeOnly);
  // A process group of its own: R's front end is a shell whose child is the
  // interpreter, and ending the run must reach both and whatever they start.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) fail(rc);
  pid_ = pid;
  group_ = pid;
  exitCode_ = 0;
}

void VorlentProcessManager::Start() {
  try {
    if (!console_ || !script_) throw Error(Glot::s_pOneLang->XL("The console pipes do not exist"));
    console_->Connect(true);
    script_->Connect(true);
  } catch (const Error& e) {
    StopProcess();
    throw Error(Glot::s_pOneLang->XL("VorlentProcessManager::Start: @1", e.GetMessage().c_str()));
  }
}

void VorlentProcessManager::StartScriptWriter(std::function<void(OutboundNamedPipe&)> write) {
  JoinScriptWriter();
  if (!script_) throw Error(Glot::s_pOneLang->XL("The console pipes do not exist"));
  {
    std::lock_guard<std::mutex> lock(scriptMutex_);
    scriptDone_ = false;
    scriptFailed_ = false;
    scriptError_ = Tstr<WChar>();
  }
  OutboundNamedPipe* pipe = script_.get();
  scriptWriter_ = std::thread([this, pipe, write = std::move(write)] {
    BlockSigpipeInThisThread();
    bool failed = false;
    Tstr<WChar> error;
    try {
      write(*pipe);
    } catch (const Error& e) {
      failed = true;
      error = e.GetMessage();
    } catch (const std::exception& e) {
      failed = true;
      error = Tstr<WChar>(e.what());
    }
    pipe->Close();
    std::lock_guard<std::mutex> lock(scriptMutex_);
    scriptDone_ = true;
    scriptFailed_ = failed;
    scriptError_ = error;
  });
}

bool VorlentProcessManager::ScriptWriterFailed(Tstr<WChar>* message) const {
  std::lock_guard<std::mutex> lock(scriptMutex_);
  if (scriptFailed_ && message) *message = scriptError_;
  return scriptFailed_;
}

bool VorlentProcessManager::ScriptWriterDone() const {
  std::lock_guard<std::mutex> lock(scriptMutex_);
  return scriptDone_;
}

void VorlentProcessManager::JoinScriptWriter() {
  if (!scriptWriter_.joinable()) return;
  if (script_) script_->Cancel();
  scriptWriter_.join();
}

void VorlentProcessManager::StopProcess() {
  if (!script_ && !console_ && pid_ <= 0) return;
  JoinScriptWriter();
  script_.reset();
  console_.reset();
  if (pid_ <= 0) return;

  bool terminated = !WaitForExitUnreaped(pid_, kStopWaitMs);
  if (terminated) {
    SignalGroup(SIGTERM);
    WaitForExitUnreaped(pid_, kTerminateGraceMs);
  }
  // Whatever the run left behind goes with it, those that ignore SIGTERM
  // too. The front end is not reaped yet, so the group's id is still ours.
  SignalGroup(SIGKILL);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (terminated || r != pid_ || !WIFEXITED(status))
    exitCode_ = kTerminatedExitCode;
  else
    exitCode_ = static_cast<uint32_t>(WEXITSTATUS(status));
  pid_ = -1;
  group_ = -1;
}

void VorlentProcessManager::SignalGroup(int signal) {
  // Never the host's own group, whatever happened to the child's.
  if (group_ > 1 && group_ != ::getpgrp()) ::kill(-group_, signal);
}

bool VorlentProcessManager::HasEnded() const {
  if (pid_ <= 0) return true;
  siginfo_t info;
  return EndedUnreaped(pid_, &info);
}

Tstr<WChar> VorlentProcessManager::DescribeEnd(uint32_t waitMs) const {
  if (pid_ <= 0 || !WaitForExitUnreaped(pid_, waitMs)) return Tstr<WChar>();
  siginfo_t info;
  if (!EndedUnreaped(pid_, &info) || info.si_pid != pid_) return Tstr<WChar>();
  int signal = 0;
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
    signal = info.si_status;
  else if (info.si_code == CLD_EXITED && info.si_status > 128 && info.si_status - 128 < NSIG)
    signal = info.si_status - 128;
  if (signal == 0)
    return Glot::s_pOneLang->XL("R ended with exit status @1.",
                                Tstr<WChar>(std::to_string(info.si_status).c_str()).c_str());
  const char* name = ::strsignal(signal);
  return Glot::s_pOneLang->XL("R was ended by signal @1 (@2).",
                              Tstr<WChar>(std::to_string(signal).c_str()).c_str(),
                              Tstr<WChar>(name ? name : "unknown").c_str());
}

bool VorlentProcessManager::GroupHasLiveMembers() const {
  if (group_ <= 1) return false;
  bool found = false;
  ForEachLiveProcess([&](pid_t, pid_t, pid_t group) {
    found = found || group == group_;
    return !found;
  });
  return found;
}

void VorlentProcessManager::EndLeftovers() {
  if (pid_ <= 0 || !HasEnded() || !GroupHasLiveMembers()) return;
  SignalGroup(SIGTERM);
  for (uint32_t waited = 0; waited < kTerminateGraceMs; waited += 5) {
    ::usleep(5000);
    if (!GroupHasLiveMembers()) return;
  }
  SignalGroup(SIGKILL);
}

void VorlentProcessManager::KillChildProcesses() {
  if (pid_ <= 0) return;
  // Everything of the run but its front end: the interpreter and what it
  // started, found by their process group (a child that left the group is
  // still found by its parent). A process may start another while the list is
  // read, so read it again until it holds no live one.
  for (int pass = 0; pass < kKillPasses; ++pass) {
    bool found = false;
    const bool listed = ForEachLiveProcess([&](pid_t pid, pid_t parent, pid_t group) {
      if (pid == pid_ || (parent != pid_ && (group_ <= 1 || group != group_))) return true;
      ::kill(pid, SIGKILL);
      found = true;
      return true;
    });
    if (!listed || !found) return;
    ::usleep(1000);  // a killed process takes a moment to become a zombie
  }
}

}  // namespace KBT
