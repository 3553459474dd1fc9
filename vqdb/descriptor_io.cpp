#include "vqdb/descriptor_io.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace Vorlent::OpenVQDB {

SigpipeBlock::SigpipeBlock() {
  sigemptyset(&pipe_);
  sigaddset(&pipe_, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  // A SIGPIPE can wait pending only while it is blocked: when the caller had
  // it unblocked, any earlier one has been delivered already, so the pending
  // set is asked only for callers that block it themselves.
  if (sigismember(&old_, SIGPIPE) == 1) {
    sigset_t pending;
    sigemptyset(&pending);
    wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
}

SigpipeBlock::~SigpipeBlock() {
  if (raised_ && !wasPending_) {
    const struct timespec zero = {0, 0};
    while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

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

int ReadSome(int fd, void* buffer, size_t n, size_t& got) {
  got = 0;
  for (;;) {
    ssize_t r = read(fd, buffer, n);
    if (r > 0) {
      got = static_cast<size_t>(r);
      return 0;
    }
    if (r == 0) return ENODATA;
    if (errno != EINTR) return errno;
  }
}

int WriteFully(int fd, const void* data, size_t n) {
  if (n == 0) return 0;
  SigpipeBlock block;
  return WriteFully(fd, data, n, block);
}

int WriteFully(int fd, const void* data, size_t n, SigpipeBlock& block) {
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
