// Descriptor helpers for the pipe and file stand-ins.
//
// UniqueFd owns one descriptor. CancelSignal is an eventfd that, once fired,
// stays readable: every wait that includes it returns, so a blocked call on
// another thread can be woken (closing a descriptor from another thread does
// not wake a blocked call on Linux). WaitForDescriptor is the one poll loop:
// it waits for `events` on fd, the cancel signal, or the time-out.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace KBT {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

class CancelSignal {
 public:
  CancelSignal();  // throws std::system_error when no eventfd can be made
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  void Fire();  // any thread, any number of times
  bool IsFired() const;
  int Fd() const { return fd_.Get(); }

 private:
  UniqueFd fd_;
};

enum class WaitResult { Ready, TimedOut, Cancelled, Failed };

// Waits up to timeoutMs (0xFFFFFFFF: no limit) for `events` (POLLIN/POLLOUT)
// on fd, or until `cancel` (may be null) fires. Ready also covers POLLHUP and
// POLLERR, which the following read or write reports. Failed sets errno.
// EINTR restarts the wait with the time that is left.
WaitResult WaitForDescriptor(int fd, short events, uint32_t timeoutMs, const CancelSignal* cancel);

// write() that never raises SIGPIPE: the signal is blocked in the calling
// thread for the call, and one that the call raised is taken back, so a
// reader that went away shows only as EPIPE.
ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t n);

// Blocks SIGPIPE for the calling thread (for threads that write to pipes).
void BlockSigpipeInThisThread();

}  // namespace KBT
