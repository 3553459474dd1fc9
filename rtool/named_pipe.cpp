/*
 * Does the waiting, reading and writing over a Fifo that the base class owns; an empty pointer
 * means the instance is closed. Reads and writes first make sure of the client through
 * WaitForClient, then try the descriptor and wait only when it has nothing to give or no room.
 * Time-outs of a read or of the wait for a client go to OnTimeout, other failures to Raise. The
 * mutex guards the removal of the Fifo against a Cancel from another thread; the owner's own use
 * of the pointer takes no lock.
 */
#include "rtool/named_pipe.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "platform/descriptor.h"
#include "platform/fifo.h"
#include "platform/glot.h"
#include "platform/win32_error.h"

namespace KBT {

namespace {

Tstr<WChar> Widen(const char* text) {
  return Tstr<WChar>(text ? text : "");
}

}  // namespace

// A std::system_error from the Fifo is turned into NamedPipeError here, so callers have one error
// type to catch. A null name is treated as an empty one.
NamedPipePipeBase::NamedPipePipeBase(const char* name, uint32_t timeoutMs, bool inbound,
                                     size_t bufferBytes, NamedPipePipeBase* after)
    : timeoutMs_(timeoutMs), name_(name) {
  try {
    fifo_ = std::make_unique<Fifo>(name ? name : "", inbound, bufferBytes,
                                   after ? after->fifo_.get() : nullptr);
  } catch (const std::system_error& e) {
    Tstr<WChar> message = Glot::s_pOneLang->XL(
        "NamedPipePipeBase::NamedPipePipeBase: Error Creating Named Pipe: \"@1\": ",
        Widen(name).c_str());
    message += u" ";
    message += SystemErrorText(e.code().value());
    throw NamedPipeError(message);
  }
}

NamedPipePipeBase::~NamedPipePipeBase() {
  // Declared outside the locked block so that the Fifo is destroyed after the mutex is released;
  // the lock covers only the move of the pointer.
  std::unique_ptr<Fifo> gone;
  {
    std::lock_guard<std::mutex> lock(lifetime_);
    gone = std::move(fifo_);
  }
}

void NamedPipePipeBase::OnTimeout(const char* where) {
  Tstr<WChar> ms(static_cast<long long>(timeoutMs_));
  throw NamedPipeError(Glot::s_pOneLang->XL("Timed out in @1 after @2 milliseconds",
                                            Widen(where).c_str(), ms.c_str()));
}

void NamedPipePipeBase::Raise(const char* text, int err) const {
  Tstr<WChar> message = Glot::s_pOneLang->XL(text);
  message += u" ";
  message += SystemErrorText(err);
  throw NamedPipeError(message);
}

int NamedPipePipeBase::DataFd() const {
  return fifo_ ? fifo_->DataFd() : -1;
}

// The time-out starts afresh in each round: with 5000 ms and an OnTimeout override that returns,
// the wait goes on for another 5000 ms. Once connected_ is set, later calls return at once.
void NamedPipePipeBase::WaitForClient(const char* where, const char* failure) {
  if (connected_) return;
  for (;;) {
    // Checked in each round, since an OnTimeout override may have closed the instance before
    // returning.
    if (!fifo_) Raise(failure, EBADF);
    switch (fifo_->WaitForClient(timeoutMs_)) {
      case WaitResult::Ready:
        connected_ = true;
        return;
      case WaitResult::TimedOut:
        OnTimeout(where);
        break;
      // Raise does not return, so this case and the next need no break.
      case WaitResult::Cancelled:
        Raise(failure, ECANCELED);
      case WaitResult::Failed:
        Raise(failure, errno);
    }
  }
}

void NamedPipePipeBase::Connect(bool wait) {
  if (!fifo_) Raise("ConnectNamedPipe: Error in ConnectNamedPipe", EBADF);
  if (!wait) {
    TestConnected();
    return;
  }
  WaitForClient("ConnectNamedPipe", "ConnectNamedPipe: Error in ConnectNamedPipe");
}

// The flag only ever goes from false to true, so the Fifo is no longer asked once a client was
// seen.
bool NamedPipePipeBase::TestConnected() {
  if (!connected_ && fifo_ && fifo_->HasClient()) connected_ = true;
  return connected_;
}

// The pointer is emptied under the lock, so a Cancel from another thread finds either a whole Fifo
// or none.
void NamedPipePipeBase::Close() {
  std::unique_ptr<Fifo> gone;
  {
    std::lock_guard<std::mutex> lock(lifetime_);
    gone = std::move(fifo_);
  }
}

void NamedPipePipeBase::Cancel() {
  std::lock_guard<std::mutex> lock(lifetime_);
  if (fifo_) fifo_->Cancel();
}

// Tries the read first and waits only on EAGAIN, so each wait has the full time-out: it bounds the
// silence between arrivals, not the whole read. A count of 0 touches nothing and waits for no
// client. On a broken pipe a non-exact read gives 0, while an exact one falls through to the error
// at the end.
uint32_t InboundNamedPipe::ReadFile(void* buffer, uint32_t count, bool exact) {
  static const char kWhere[] = "InboundNamedPipe::ReadFile: ";
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  if (!broken_ && count > 0) {
    if (!fifo_) Raise(kWhere, EBADF);
    WaitForClient(kWhere, kWhere);
    const int fd = DataFd();
    while (got < count) {
      ssize_t r = ::read(fd, out + got, count - got);
      if (r > 0) {
        got += static_cast<uint32_t>(r);
        if (!exact) break;
        continue;
      }
      if (r == 0) {
        // The client has closed. An exact read of 8 that got 5 leaves the loop here and throws
        // below.
        broken_ = true;
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        int err = errno;
        broken_ = true;
        Raise(kWhere, err);
      }
      switch (WaitForBytes(fd)) {
        case WaitResult::Ready:
          break;
        case WaitResult::TimedOut:
          OnTimeout(kWhere);
          break;
        case WaitResult::Cancelled:
          Raise(kWhere, ECANCELED);
        case WaitResult::Failed:
          Raise(kWhere, errno);
      }
    }
  }
  if (exact && got != count)
    throw NamedPipeError(
        Glot::s_pOneLang->XL("InboundNamedPipe::ReadFile:  Not enough bytes read."));
  return got;
}

// With a watch set, the wait is cut into slices so that the watch gets its turn. A time-out of 250
// ms becomes waits of about 100, 100 and 50, with the watch called after each, and then TimedOut.
// The watch is not called when bytes arrive within the slice.
WaitResult InboundNamedPipe::WaitForBytes(int fd) {
  if (!readWatch_) return WaitForDescriptor(fd, POLLIN, timeoutMs_, &fifo_->Cancelled());
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (;;) {
    uint32_t slice = kReadWatchIntervalMs;
    if (timeoutMs_ != kPipeWaitForever) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      // This test also keeps the subtraction in the next line from wrapping below zero.
      if (waited.count() >= timeoutMs_) return WaitResult::TimedOut;
      slice = std::min<uint32_t>(slice, timeoutMs_ - static_cast<uint32_t>(waited.count()));
    }
    const WaitResult result = WaitForDescriptor(fd, POLLIN, slice, &fifo_->Cancelled());
    if (result != WaitResult::TimedOut) return result;
    readWatch_();
  }
}

uint32_t InboundNamedPipe::BytesAvailable() {
  if (broken_ || !fifo_) return 0;
  if (!TestConnected()) return 0;
  const int fd = DataFd();
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0) {
    broken_ = true;
    return 0;
  }
  if (n > 0) return static_cast<uint32_t>(n);
  // No bytes can mean an idle client or a closed one; a poll that does not wait tells them apart.
  // POLLIN beside a hang-up means bytes came in after the count was taken, so the pipe is not yet
  // broken and a later call counts them.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN))
    broken_ = true;
  return 0;
}

// Gives no hint which pipe woke it: the caller has to ask each one. Two descriptors are watched
// per pipe, so a Cancel ends the wait as data does.
void InboundNamedPipe::WaitForData(InboundNamedPipe* const* pipes, size_t count,
                                   uint32_t timeoutMs) {
  std::vector<pollfd> watched;
  for (size_t i = 0; i < count; ++i) {
    InboundNamedPipe* pipe = pipes[i];
    if (!pipe || pipe->broken_ || !pipe->fifo_) continue;
    watched.push_back(pollfd{pipe->fifo_->WatchFd(), POLLIN, 0});
    watched.push_back(pollfd{pipe->fifo_->Cancelled().Fd(), POLLIN, 0});
  }
  // poll takes a signed int; values above its range, kPipeWaitForever among them, become -1, which
  // waits without limit.
  const int ms = timeoutMs > 0x7FFFFFFFu ? -1 : static_cast<int>(timeoutMs);
  while (::poll(watched.data(), watched.size(), ms) < 0 && errno == EINTR) {
  }
}

void OutboundNamedPipe::WriteFile(const void* data, uint32_t count) {
  static const char kWhere[] = "OutboundNamedPipe::WriteFile: ";
  if (!fifo_) Raise(kWhere, EBADF);
  const uint8_t* in = static_cast<const uint8_t*>(data);
  int failure = 0;
  try {
    WaitForClient(kWhere, kWhere);
  } catch (const NamedPipeError&) {
    // A cancel is turned into a failure code so that it takes the closing path at the end. Any
    // other error, such as a time-out, goes on to the caller with no byte written and the instance
    // not closed here.
    if (fifo_ && fifo_->Cancelled().IsFired()) failure = ECANCELED;
    if (!failure) throw;
  }
  const int fd = failure ? -1 : DataFd();
  uint32_t written = 0;
  while (!failure && written < count) {
    ssize_t r = WriteWithoutSigpipe(fd, in + written, count - written);
    if (r > 0) {
      written += static_cast<uint32_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN) {
      failure = errno;
      break;
    }
    switch (WaitForDescriptor(fd, POLLOUT, kPipeWaitForever, &fifo_->Cancelled())) {
      case WaitResult::Ready:
        break;
      case WaitResult::Cancelled:
        failure = ECANCELED;
        break;
      case WaitResult::TimedOut:
      case WaitResult::Failed:
        // The fallback to EIO matters because a failure of 0 would count as success and keep the
        // loop running.
        failure = errno ? errno : EIO;
        break;
    }
  }
  if (failure) {
    // A stream cut short must not look complete to the reader; nor may the
    // writer go on as if it could still deliver.
    Close();
    Raise(kWhere, failure);
  }
}

void ArmOutputPipe(InboundPipeHolder& current, InboundPipeHolder& spare, const char* pipeName) {
  // This comes first because the new instance needs the former spare as the one it waits behind,
  // and because `current` then keeps that one alive when `spare` is overwritten.
  current = spare;
  spare = InboundPipeHolder(
      new InboundNamedPipe(pipeName, kPipeWaitForever, kDataPipeBufferBytes, current.get()));
}

}  // namespace KBT
