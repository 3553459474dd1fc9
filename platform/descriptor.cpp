/*
 * Implements waiting on descriptors with a time-out and cancellation, and writing to pipes without
 * being killed by SIGPIPE. A fired CancelSignal stays readable, so WaitForDescriptor can poll it
 * next to the data descriptor and any number of waits see it.
 */
#include "platform/descriptor.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace KBT {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_.IsOpen()) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void CancelSignal::Fire() {
  uint64_t one = 1;
  // The counter only grows; it is never read down, so the fd stays readable.
  ssize_t r = ::write(fd_.Get(), &one, sizeof one);
  (void)r;
}

bool CancelSignal::IsFired() const {
  // A time-out of 0 makes this a test that does not block.
  pollfd p{fd_.Get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

namespace {
// The monotonic clock keeps deadlines right when the system time is changed.
uint64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}
}  // namespace

WaitResult WaitForDescriptor(int fd, short events, uint32_t timeoutMs, const CancelSignal* cancel) {
  const bool forever = timeoutMs == 0xFFFFFFFFu;
  // Fixed once, so waits restarted after EINTR do not extend the total time.
  const uint64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    if (cancel && cancel->IsFired()) return WaitResult::Cancelled;
    pollfd p[2] = {{fd, events, 0}, {cancel ? cancel->Fd() : -1, POLLIN, 0}};
    int wait = -1;
    if (!forever) {
      uint64_t now = NowMs();
      wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
    int r = ::poll(p, cancel ? 2 : 1, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    // Checked before the data descriptor, so cancellation wins when both are ready.
    if (cancel && (p[1].revents & POLLIN)) return WaitResult::Cancelled;
    if (p[0].revents & (events | POLLHUP | POLLERR | POLLNVAL)) return WaitResult::Ready;
    if (r == 0 && !forever) return WaitResult::TimedOut;
  }
}

ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t n) {
  sigset_t pipeOnly, old, pending;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  sigpending(&pending);
  // A SIGPIPE that was pending before the call is not ours and must stay pending.
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t r = ::write(fd, data, n);
  int saved = errno;
  if (r < 0 && saved == EPIPE && !wasPending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The signal calls may change errno, and the caller needs the value left by write.
  errno = saved;
  return r;
}

void BlockSigpipeInThisThread() {
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
}

}  // namespace KBT
