#include "platform/guarded_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/directory_record.h"
#include "platform/process_table.h"
#include "platform/process_walk.h"

namespace KBT {

namespace {

// What the guardian tells its owner, one fixed-size record per write (far
// below PIPE_BUF, so each arrives whole).
enum ReportKind : int32_t { kStarted = 1, kFailed = 2, kEnded = 3 };
struct Report {
  int32_t kind;
  int32_t value;   // kStarted: the program's id; kFailed: the error; kEnded: waitid's si_code
  int32_t status;  // kEnded: waitid's si_status
};

// The guardian's passes over its children once the lifeline has ended, 1 ms
// apart: enough for any number of generations to die, and a bound for a
// process that cannot (then the rest goes to the next subreaper or init).
constexpr int kEndPasses = 10000;
// How often a program whose guardian is gone is looked for.
constexpr uint32_t kGoneStepMs = 5;

// Everything the guardian and the program need, made before the fork.
struct Plan {
  char* const* argv;
  char* const* envp;
  const char* workingDirectory;  // null: the owner's
  int lifeline;                  // read end
  int reports;                   // write end
  pid_t owner;
  const char* ownersFolder;  // null: none
  sigset_t none;
  sigset_t watched;  // SIGCHLD and SIGTERM, read from a signalfd
};

// ---- Async-signal-safe pieces: they run between fork and exec. ----

void WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// True when n bytes came; false at the end of the pipe first.
bool ReadAll(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void Send(int fd, int32_t kind, int32_t value, int32_t status) {
  const Report r{kind, value, status};
  WriteAll(fd, &r, sizeof r);
}

// A descriptor moved out of 0, 1 and 2 (which get the null device); -1 on failure.
int AboveStandardStreams(int fd) {
  return fd > 2 ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

void CloseRange(unsigned first, unsigned last) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
  // Kernels before 5.9: one by one, up to the descriptor limit.
  rlimit limit{};
  unsigned end = 1u << 16;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < end)
    end = static_cast<unsigned>(limit.rlim_cur);
  for (unsigned fd = first; fd <= last && fd < end; ++fd) ::close(static_cast<int>(fd));
}

// Closes every descriptor from 3 on but the kept ones (ascending, each > 2).
void CloseAllBut(const int* keep, int count) {
  unsigned from = 3;
  for (int i = 0; i < count; ++i) {
    const unsigned k = static_cast<unsigned>(keep[i]);
    if (k > from) CloseRange(from, k - 1);
    from = k + 1;
  }
  CloseRange(from, ~0u);
}

// Handlers are the owner's code: none may run in the guardian or the program.
void ResetHandlers() {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction now {};
    if (::sigaction(s, nullptr, &now) != 0) continue;
    if (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN) ::sigaction(s, &standard, nullptr);
  }
}

// The program's side of the fork: its set-up, then the exec. A failure's
// error goes to the guardian through execError (closed by a successful exec).
[[noreturn]] void StartProgram(const Plan& plan, int execError) {
  auto fail = [execError](int error) {
    WriteAll(execError, &error, sizeof error);
    ::_exit(127);
  };
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &standard, nullptr);
  ::setpgid(0, 0);
  if (plan.workingDirectory && ::chdir(plan.workingDirectory) != 0) fail(errno);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0 || ::dup2(in, 0) < 0) fail(errno);
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(1, 2) < 0) fail(errno);
  CloseAllBut(&execError, 1);
  ::sigprocmask(SIG_SETMASK, &plan.none, nullptr);
  ::execve(plan.argv[0], plan.argv, plan.envp);
  fail(errno);
  ::_exit(127);
}

// Reaps the orphans that came to the guardian, until the program's own end
// shows; that one is reported and left unreaped. True once it has shown.
bool NoteEnds(pid_t program, int reports) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (info.si_pid == 0) return false;
    if (info.si_pid == program) {
      Send(reports, kEnded, info.si_code, info.si_status);
      return true;
    }
    ::waitpid(info.si_pid, nullptr, WNOHANG);
  }
}

// Kills the program's group (its id is still the group's: the program is not
// reaped yet), then, pass by pass, every live child of the guardian: a killed
// process's children become the guardian's, to be killed in the next pass.
// Reaps them all and returns once the guardian has no child left.
void EndEverything(pid_t program) {
  const pid_t self = ::getpid();
  ::kill(-program, SIGKILL);
  for (int pass = 0; pass < kEndPasses; ++pass) {
    {
      ProcessWalk walk;
      ProcessEntry e;
      while (walk.Next(&e))
        if (e.parent == self && e.IsLive()) ::kill(e.pid, SIGKILL);
    }
    for (;;) {
      const pid_t r = ::waitpid(-1, nullptr, WNOHANG);
      if (r > 0 || (r < 0 && errno == EINTR)) continue;
      if (r < 0) return;  // ECHILD: nobody is left
      break;
    }
    ::poll(nullptr, 0, 1);
  }
}

// Removes every name in the folder (not below it), then the folder; after a
// removal the folder is read again from its start, a few times at most.
void RemoveFolderOfFiles(const char* folder) {
  const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  alignas(DirectoryRecord) char buffer[4096];
  for (int pass = 0; pass < 8; ++pass) {
    bool removed = false;
    ::lseek(dir, 0, SEEK_SET);
    for (;;) {
      const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* record = reinterpret_cast<const DirectoryRecord*>(buffer + at);
        at += record->length;
        const char* name = record->name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        removed = ::unlinkat(dir, name, 0) == 0 || removed;
      }
    }
    if (!removed) break;
  }
  ::close(dir);
  ::rmdir(folder);
}

[[noreturn]] void Guard(const Plan& plan) {
  // Every signal is blocked since the fork; the guardian keeps them so and
  // reads SIGCHLD and SIGTERM from a signalfd.
  ResetHandlers();
  ::prctl(PR_SET_PDEATHSIG, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const int lifeline = AboveStandardStreams(plan.lifeline);
  const int reports = AboveStandardStreams(plan.reports);
  if (lifeline < 0 || reports < 0) ::_exit(1);
  // The owner's standard streams are not the guardian's to hold open.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0)
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  const int keep[2] = {lifeline < reports ? lifeline : reports,
                       lifeline < reports ? reports : lifeline};
  CloseAllBut(keep, 2);
  const int watch = ::signalfd(-1, &plan.watched, SFD_CLOEXEC | SFD_NONBLOCK);

  int execPipe[2];
  if (::pipe2(execPipe, O_CLOEXEC) != 0) {
    Send(reports, kFailed, errno, 0);
    ::_exit(1);
  }
  const pid_t program = ::fork();
  if (program == 0) StartProgram(plan, execPipe[1]);
  const int forkError = errno;
  ::close(execPipe[1]);
  if (program < 0) {
    Send(reports, kFailed, forkError, 0);
    ::_exit(1);
  }
  int execError = 0;
  const bool failed = ReadAll(execPipe[0], &execError, sizeof execError);
  ::close(execPipe[0]);
  if (failed) {
    while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
    }
    Send(reports, kFailed, execError, 0);
    ::_exit(1);
  }
  Send(reports, kStarted, program, 0);

  bool programEnded = NoteEnds(program, reports);
  for (;;) {
    pollfd fds[2] = {{lifeline, POLLIN, 0}, {watch, POLLIN, 0}};
    // Without a signalfd, ends are looked for every 50 ms.
    const int n = ::poll(fds, watch >= 0 ? 2 : 1, watch >= 0 ? -1 : 50);
    if (n < 0 && errno != EINTR) break;
    bool stop = false;
    if (watch >= 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo info{};
      while (::read(watch, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        stop = stop || info.ssi_signo == SIGTERM;
    }
    if (!programEnded) programEnded = NoteEnds(program, reports);
    if (fds[0].revents) {
      char bytes[64];
      const ssize_t r = ::read(lifeline, bytes, sizeof bytes);
      stop = stop || r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN);
    }
    if (stop) break;
  }
  EndEverything(program);
  // An owner that died first cannot remove its folder; nothing of the owner's
  // uses it any more.
  if (plan.ownersFolder && ::getppid() != plan.owner) RemoveFolderOfFiles(plan.ownersFolder);
  ::_exit(0);
}

// ---- The owner's side. ----

[[noreturn]] void Throw(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

void Pause(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

GuardedProcess::GuardedProcess(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env,
                               const std::string& workingDirectory,
                               const std::string& ownersFolder) {
  if (argv.empty()) Throw(EINVAL, "no program");
  std::vector<char*> args, vars;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) vars.push_back(const_cast<char*>(e.c_str()));
  vars.push_back(nullptr);

  int lifeline[2], reports[2];
  if (::pipe2(lifeline, O_CLOEXEC) != 0) Throw(errno, "pipe2");
  UniqueFd lifelineRead(lifeline[0]), lifelineWrite(lifeline[1]);
  if (::pipe2(reports, O_CLOEXEC) != 0) Throw(errno, "pipe2");
  UniqueFd reportsRead(reports[0]), reportsWrite(reports[1]);

  Plan plan{};
  plan.argv = args.data();
  plan.envp = vars.data();
  plan.workingDirectory = workingDirectory.empty() ? nullptr : workingDirectory.c_str();
  plan.lifeline = lifeline[0];
  plan.reports = reports[1];
  plan.owner = ::getpid();
  plan.ownersFolder = ownersFolder.empty() ? nullptr : ownersFolder.c_str();
  sigemptyset(&plan.none);
  sigemptyset(&plan.watched);
  sigaddset(&plan.watched, SIGCHLD);
  sigaddset(&plan.watched, SIGTERM);

  // No signal may run the owner's handlers in the child before it has reset them.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t guardian = ::fork();
  if (guardian == 0) Guard(plan);
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  lifelineRead.Reset();
  reportsWrite.Reset();
  if (guardian < 0) Throw(forkError, "fork");
  guardian_ = guardian;
  lifeline_ = std::move(lifelineWrite);
  reports_ = std::move(reportsRead);

  Report first{};
  if (!ReadAll(reports_.Get(), &first, sizeof first) || first.kind != kStarted) {
    const int error = first.kind == kFailed ? first.value : EIO;
    End();
    Throw(error, "exec");
  }
  pid_ = first.value;
  startTime_ = ProcessTable::StartTimeOf(pid_);
}

GuardedProcess::~GuardedProcess() {
  End();
}

bool GuardedProcess::ReadReport(bool wait) {
  if (!reports_.IsOpen()) return false;
  if (!wait) {
    pollfd p{reports_.Get(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
  }
  Report r{};
  if (!ReadAll(reports_.Get(), &r, sizeof r)) {
    guardianGone_ = true;
    return false;
  }
  if (r.kind == kEnded) {
    ended_ = true;
    statusKnown_ = true;
    endCode_ = r.value;
    endStatus_ = r.status;
  }
  return true;
}

bool GuardedProcess::WaitForEnd(uint32_t timeoutMs) {
  if (ended_ || guardian_ < 0) return true;
  if (!guardianGone_) {
    if (WaitForDescriptor(reports_.Get(), POLLIN, timeoutMs, nullptr) == WaitResult::Ready)
      ReadReport(false);
    if (ended_ || !guardianGone_) return ended_;
  }
  // Nobody tells the program's end any more: it has ended once it is gone.
  for (uint32_t waited = 0;; waited += kGoneStepMs) {
    if (!ProcessTable::IsRunning(pid_, startTime_)) {
      ended_ = true;
      return true;
    }
    if (waited >= timeoutMs) return false;
    Pause(kGoneStepMs);
  }
}

bool GuardedProcess::EndStatus(int* code, int* status) const {
  if (!statusKnown_) return false;
  *code = endCode_;
  *status = endStatus_;
  return true;
}

bool GuardedProcess::GroupIsOurs() const {
  if (guardian_ < 0 || pid_ <= 0) return false;
  if (!guardianGone_) return true;
  ProcessEntry e;
  return ReadProcessEntry(pid_, &e) && e.startTime == startTime_;
}

bool GuardedProcess::Holds(const ProcessEntry& e, const ProcessTable& table) const {
  if (guardian_ < 0) return false;
  if (e.group == pid_ && GroupIsOurs()) return true;
  // The guardian's id is its own while it is this process's unreaped child.
  const ProcessEntry* guardian = table.Find(guardian_);
  return guardian && guardian->parent == ::getpid() && table.DescendsFrom(e.pid, guardian_);
}

void GuardedProcess::End() {
  if (guardian_ < 0) return;
  lifeline_.Reset();
  // The guardian's end closes its reports; that holds also when someone else
  // (a host that reaps every child) has reaped it.
  while (ReadReport(true)) {
  }
  while (::waitpid(guardian_, nullptr, 0) < 0 && errno == EINTR) {
  }
  reports_.Reset();
  guardian_ = -1;
  ended_ = true;
}

}  // namespace KBT
