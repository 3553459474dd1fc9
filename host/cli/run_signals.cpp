#include "host/cli/run_signals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "host/cli/run_leftovers.h"
#include "host/cli/tool_run.h"

namespace VorlentCli {

namespace {

sigset_t RunSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

[[noreturn]] void Fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

RunSignals::RunSignals() {
  const sigset_t set = RunSignalSet();
  if (pthread_sigmask(SIG_BLOCK, &set, &previousMask_) != 0) Fail("pthread_sigmask");
  signals_.Reset(::signalfd(-1, &set, SFD_CLOEXEC));
  if (!signals_.IsOpen()) {
    const int err = errno;
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    errno = err;
    Fail("signalfd");
  }
  watcher_ = std::thread([this] { Watch(); });
}

RunSignals::~RunSignals() {
  stop_.Fire();
  watcher_.join();
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void RunSignals::Watch() {
  int seen = 0;
  for (;;) {
    pollfd fds[2] = {{signals_.Get(), POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    signalfd_siginfo info{};
    const ssize_t n = ::read(signals_.Get(), &info, sizeof info);
    if (n != static_cast<ssize_t>(sizeof info)) continue;
    const int signal = static_cast<int>(info.ssi_signo);
    if (++seen == 1) {
      g_cancelSignal = signal;
      g_cancelRequested = 1;
      continue;
    }
    StopAtOnce(signal);
  }
}

void RunSignals::RunEnded() {
  std::unique_lock<std::mutex> lock(mutex_);
  runEnded_ = true;
  ended_.notify_all();
  if (stopping_) ended_.wait(lock, [] { return false; });
}

void RunSignals::StopAtOnce(int signal) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  RunLeftovers& leftovers = RunLeftovers::Get();
  leftovers.KillProcesses();
  {
    // Freed from R, the run cleans up after itself; removing what it made
    // while it still works on it would race it.
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait_for(lock, std::chrono::milliseconds(kUnwindMs), [this] { return runEnded_; });
  }
  leftovers.KillProcesses();
  leftovers.RemovePaths();
  static const char kSaid[] =
      "\nError: A second signal stopped the run at once; no output was written.\n";
  ssize_t ignored = ::write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
  (void)ignored;
  ::_exit(128 + signal);
}

}  // namespace VorlentCli
