#include "vqdb/descriptor_io.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace Vorlent::OpenVQDB {

namespace {

// Blocks SIGPIPE in this thread for its lifetime and, when the guarded write
// raised one that was not pending before, takes it off the pending set before
// the old mask comes back (else it would be delivered at that moment).
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    // A SIGPIPE can wait pending only while it is blocked: when the caller
    // had it unblocked, any earlier one has been delivered already, so the
    // pending set is asked only for callers that block it themselves.
    if (sigismember(&old_, SIGPIPE) == 1) {
      sigset_t pending;
      sigemptyset(&pending);
      wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
  }
  ~SigpipeBlock() {
    if (raised_ && !wasPending_) {
      const struct timespec zero = {0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  void NoteBrokenPipe() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
  bool raised_ = false;
};

}  // namespace

int ReadFully(int fd, void* buffer, size_t n) {
  auto* p = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < n) {
    ssize_t got = read(fd, p + done, n - done);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got == 0) {
      return ENODATA;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

int WriteFully(int fd, const void* data, size_t n) {
  if (n == 0) return 0;
  SigpipeBlock block;
  const auto* p = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < n) {
    ssize_t put = write(fd, p + done, n - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      int err = put < 0 ? errno : EIO;
      if (err == EPIPE) block.NoteBrokenPipe();
      return err;
    }
  }
  return 0;
}

KBT::Tstr<KBT::WChar> SystemErrorText(int err) {
  char buf[256];
  // GNU strerror_r may return a static text instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  KBT::Tstr<KBT::WChar> wide(text);
  wide.Trim();
  return wide;
}

}  // namespace Vorlent::OpenVQDB
