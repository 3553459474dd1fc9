#include "host/cli/run_signals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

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

RunSignals::RunSignals(std::function<void(int)> forcedStop) : forcedStop_(std::move(forcedStop)) {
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
    forcedStop_(signal);
    ::_exit(128 + signal);
  }
}

}  // namespace VorlentCli
