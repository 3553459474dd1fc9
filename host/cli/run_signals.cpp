#include "host/cli/run_signals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "host/cli/run_cancel.h"
#include "host/cli/run_leftovers.h"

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

// The descriptor when it is a pipe or a socket, whose reader can go away; else -1.
int WatchedStream(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? fd : -1;
}

}  // namespace

RunSignals::RunSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGPIPE, &ignore, &previousPipe_) != 0) Fail("sigaction");
  streams_[0] = WatchedStream(STDOUT_FILENO);
  streams_[1] = WatchedStream(STDERR_FILENO);
  const sigset_t set = RunSignalSet();
  if (pthread_sigmask(SIG_BLOCK, &set, &previousMask_) != 0) {
    const int err = errno;
    ::sigaction(SIGPIPE, &previousPipe_, nullptr);
    errno = err;
    Fail("pthread_sigmask");
  }
  signals_.Reset(::signalfd(-1, &set, SFD_CLOEXEC));
  if (!signals_.IsOpen()) {
    const int err = errno;
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    ::sigaction(SIGPIPE, &previousPipe_, nullptr);
    errno = err;
    Fail("signalfd");
  }
  watcher_ = std::thread([this] { Watch(); });
}

RunSignals::~RunSignals() {
  stop_.Fire();
  watcher_.join();
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  ::sigaction(SIGPIPE, &previousPipe_, nullptr);
}

void RunSignals::Watch() {
  // Events 0: poll reports only POLLERR and POLLHUP for the streams.
  pollfd fds[4] = {{signals_.Get(), POLLIN, 0},
                   {stop_.Fd(), POLLIN, 0},
                   {streams_[0], 0, 0},
                   {streams_[1], 0, 0}};
  for (;;) {
    if (::poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    // The signal first: a Ctrl-C that also ends the reader of a pipe (`| head`)
    // is pending before that reader can go, and is one signal, not two.
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signals_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int signal = static_cast<int>(info.ssi_signo);
        if (RequestCancel(signal) == CancelAnswer::AlreadyCancelled) StopAtOnce(signal);
      }
    }
    for (int i = 2; i < 4; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLERR | POLLHUP))) continue;
      // Watched no longer: the state lasts, and poll would report it again at once.
      fds[i].fd = -1;
      RequestCancel(SIGPIPE);
    }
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
