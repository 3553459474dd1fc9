#include "platform/fifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <system_error>

#include "platform/pipe_folder.h"

namespace KBT {

namespace {

[[noreturn]] void ThrowErrno(int err, const char* what) {
  throw std::system_error(err, std::generic_category(), what);
}

std::string ProcFdPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The largest pipe buffer an unprivileged process may ask for, read once;
// 0 when it cannot be read.
size_t PipeMaxSize() {
  static const size_t size = [] {
    unsigned long value = 0;
    if (FILE* f = std::fopen("/proc/sys/fs/pipe-max-size", "re")) {
      if (std::fscanf(f, "%lu", &value) != 1) value = 0;
      std::fclose(f);
    }
    return static_cast<size_t>(value);
  }();
  return size;
}

// Grows the buffer of the pipe open on fd to `bytes`, within the system's
// limit. A refusal leaves the pipe as it is: the stream only moves in
// smaller steps.
void GrowPipeBuffer(int fd, size_t bytes) {
  const size_t limit = PipeMaxSize();
  if (limit > 0 && bytes > limit) bytes = limit;
  if (bytes > static_cast<size_t>(INT_MAX)) bytes = INT_MAX;
  const int current = ::fcntl(fd, F_GETPIPE_SZ);
  if (current < 0 || static_cast<size_t>(current) >= bytes) return;
  (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
}

bool SameInode(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// True when a writer holds the FIFO open whose read end is `fd` (non-
// blocking), or bytes wait in it. tee(2) copies at most one byte into a
// scratch pipe of the process, which is emptied at once, and moves nothing
// out of the FIFO: on an empty FIFO it fails with EAGAIN while a writer is
// there, and gives 0 when none is.
bool WriterHoldsFifo(int fd) {
  static std::mutex mutex;
  static UniqueFd scratchRead, scratchWrite;
  std::lock_guard<std::mutex> lock(mutex);
  if (!scratchWrite.IsOpen()) {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return false;  // looked for again later
    scratchRead.Reset(ends[0]);
    scratchWrite.Reset(ends[1]);
  }
  const ssize_t copied = ::tee(fd, scratchWrite.Get(), 1, SPLICE_F_NONBLOCK);
  const bool held = copied > 0 || (copied < 0 && errno == EAGAIN);
  if (copied > 0) {
    char sink[16];
    while (::read(scratchRead.Get(), sink, sizeof sink) > 0) {
    }
  }
  return held;
}

// Waits for the cancel signal or, when fd is not -1, bytes or an end on fd,
// at most `wait`.
void Doze(const CancelSignal& cancel, int fd, std::chrono::microseconds wait) {
  pollfd p[2] = {{cancel.Fd(), POLLIN, 0}, {fd, POLLIN, 0}};
  const timespec limit{static_cast<time_t>(wait.count() / 1000000),
                       static_cast<long>(wait.count() % 1000000) * 1000};
  (void)::ppoll(p, fd >= 0 ? 2 : 1, &limit, nullptr);  // EINTR: the caller looks again
}

}  // namespace

// The lock of every Fifo's turn: which Fifo waits behind which, and who
// holds the path.
struct Fifo::Turns {
  static std::mutex& Lock() {
    static std::mutex mutex;
    return mutex;
  }
  static std::atomic<unsigned long>& Serial() {
    static std::atomic<unsigned long> serial{0};
    return serial;
  }

  // Renames the Fifo waiting behind `from` over the path, or the one behind
  // that when the rename fails (the failed one can never get a client).
  // True when one took the path. Lock held.
  static bool HandPathOn(Fifo& from) {
    Fifo* next = from.behind_;
    from.behind_ = nullptr;
    while (next) {
      next->ahead_ = nullptr;
      if (::rename(next->hiddenPath_.c_str(), next->path_.c_str()) == 0) {
        next->hiddenPath_.clear();
        next->waitsAtPath_ = true;
        return true;
      }
      next->turnError_ = errno;
      ::unlink(next->hiddenPath_.c_str());
      next->hiddenPath_.clear();
      Fifo* later = next->behind_;
      next->behind_ = nullptr;
      next = later;
    }
    return false;
  }
};

Fifo::Fifo(const std::string& path, bool serverReads, size_t bufferBytes, Fifo* after)
    : path_(path), serverReads_(serverReads), bufferBytes_(bufferBytes) {
  const std::string dir = DirectoryOf(path);
  const std::string hidden = dir + "/." + BaseOf(path) + "." + std::to_string(::getpid()) + ".";
  std::string made;
  for (;;) {
    made = hidden + std::to_string(Turns::Serial().fetch_add(1));
    if (::mkfifo(made.c_str(), 0600) == 0) break;
    if (errno != EEXIST) ThrowErrno(errno, "mkfifo");
  }
  if (serverReads)
    end_.Reset(::open(made.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  else
    node_.Reset(::open(made.c_str(), O_PATH | O_CLOEXEC));
  if (!end_.IsOpen() && !node_.IsOpen()) {
    const int err = errno;
    ::unlink(made.c_str());
    ThrowErrno(err, "open");
  }
  std::lock_guard<std::mutex> lock(Turns::Lock());
  Fifo* last = after && after->path_ == path_ ? after : nullptr;
  while (last && last->behind_) last = last->behind_;
  hiddenPath_ = made;
  if (last && (last->ahead_ || last->waitsAtPath_)) {
    ahead_ = last;
    last->behind_ = this;
    return;
  }
  if (::rename(made.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(made.c_str());
    ThrowErrno(err, "rename");
  }
  hiddenPath_.clear();
  waitsAtPath_ = true;
}

Fifo::~Fifo() {
  bool releaseOpener = false;
  {
    std::lock_guard<std::mutex> lock(Turns::Lock());
    if (ahead_) {
      ahead_->behind_ = behind_;
      if (behind_) behind_->ahead_ = ahead_;
    } else if (!Turns::HandPathOn(*this) && hiddenPath_.empty() && SameInode(InodeFd(), path_)) {
      ::unlink(path_.c_str());
    }
    if (!hiddenPath_.empty()) ::unlink(hiddenPath_.c_str());
    releaseOpener = waitsAtPath_ && !serverReads_;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (releaseOpener && !hasClient_) {
    // A client waiting in its open for reading returns from it and reads the
    // end once this descriptor is closed again, right here.
    UniqueFd last(::open(ProcFdPath(node_.Get()).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  }
  end_.Reset();
  node_.Reset();
  PipeLeftFolder(DirectoryOf(path_));
}

bool Fifo::LookForClient() {
  if (hasClient_) return true;
  if (serverReads_) {
    pollfd p{end_.Get(), POLLIN, 0};
    const bool signalled = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
    if (!signalled && !WriterHoldsFifo(end_.Get())) return false;
  } else {
    const int fd = ::open(ProcFdPath(node_.Get()).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      // ENXIO: no reader yet. A full descriptor table or a signal only
      // delays the look; anything else is for good.
      const int err = errno;
      if (err != ENXIO && err != EINTR && err != EMFILE && err != ENFILE && err != ENOMEM)
        lookError_ = err;
      return false;
    }
    end_.Reset(fd);
  }
  {
    // The next open of the client must reach the next Fifo before a byte moves here.
    std::lock_guard<std::mutex> lock(Turns::Lock());
    waitsAtPath_ = false;
    Turns::HandPathOn(*this);
  }
  if (bufferBytes_ > 0) GrowPipeBuffer(end_.Get(), bufferBytes_);
  hasClient_ = true;
  return true;
}

WaitResult Fifo::WaitForClient(uint32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeoutMs == 0xFFFFFFFFu;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
  const std::chrono::microseconds shortestPause(50), longestPause(50000);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (hasClient_) return WaitResult::Ready;
      if (cancel_.IsFired()) return WaitResult::Cancelled;
      if (LookForClient()) return WaitResult::Ready;
      if (lookError_) {
        errno = lookError_;
        return WaitResult::Failed;
      }
    }
    {
      std::lock_guard<std::mutex> lock(Turns::Lock());
      if (turnError_) {
        errno = turnError_;
        return WaitResult::Failed;
      }
    }
    const Clock::time_point now = Clock::now();
    if (!forever && now >= deadline) return WaitResult::TimedOut;
    auto wait = std::chrono::duration_cast<std::chrono::microseconds>(now - start) / 64;
    wait = std::max(shortestPause, std::min(wait, longestPause));
    if (!forever)
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::microseconds>(deadline - now) +
                                std::chrono::microseconds(1));
    Doze(cancel_, WatchFd(), wait);
  }
}

bool Fifo::HasClient() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hasClient_) return true;
  if (cancel_.IsFired()) return false;
  return LookForClient();
}

int Fifo::DataFd() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasClient_ ? end_.Get() : -1;
}

}  // namespace KBT
