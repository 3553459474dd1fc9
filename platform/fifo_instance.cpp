#include "platform/fifo_instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <system_error>
#include <thread>

namespace KBT {

namespace {

[[noreturn]] void ThrowErrno(int err, const char* what) {
  throw std::system_error(err, std::generic_category(), what);
}

// Opening this path reopens the FIFO itself, whatever name it has by then.
std::string ProcFdPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// "/a/b" gives "/a", "/b" gives "/" and "b" gives ".".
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

// Tells whether the path still names this FIFO. lstat does not follow a symbolic link put in its
// place.
bool SameInode(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

// One FIFO inode of a path and the thread that opens its server end.
class FifoInstance::Inode {
 public:
  // Makes the FIFO under its hidden name and starts the opener, which waits
  // there until the inode is published and a client comes. Throws
  // std::system_error.
  Inode(const std::string& path, bool serverReads, bool freshForEachOpen, size_t bufferBytes);
  // Cancels and joins the opener. The caller has taken the inode out of the
  // path table, and its hidden name away when it still has one.
  ~Inode();
  Inode(const Inode&) = delete;
  Inode& operator=(const Inode&) = delete;

  WaitResult WaitForClient(uint32_t timeoutMs);
  bool HasClient() const;
  int DataFd() const;
  void Cancel();
  const CancelSignal& Cancelled() const { return cancel_; }
  bool NamedByPath() const { return SameInode(inode_.Get(), path_); }

  const std::string path_;
  const bool serverReads_;
  const bool freshForEachOpen_;
  const size_t bufferBytes_;
  std::string hiddenPath_;

  // Guarded by the path table's lock.
  bool queued_ = false;
  bool renamed_ = false;  // renamed over the path: its hidden name is gone

 private:
  void OpenerThread();

  UniqueFd inode_;  // O_PATH descriptor of this FIFO
  CancelSignal cancel_;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  bool hasClient_ = false;
  bool cancelled_ = false;
  bool openerDone_ = false;
  UniqueFd data_;
  UniqueFd wake_;  // read-write open that releases a blocked opener

  std::thread opener_;
};

// Which inode of each public path waits there, which queue behind it, and,
// for paths with a fresh instance for each open, the inodes made for the
// path's next owners.
//
// The lock is held only for renames, unlinks and bookkeeping: an opener that
// has just seen its client must be able to rename the next inode over the
// path at once, so inodes are made (mkfifo, a thread) outside it.
struct FifoPathTable {
  using Inode = FifoInstance::Inode;
  struct Entry {
    Inode* published = nullptr;  // the inode the path names
    bool publishedHasClient = false;
    std::deque<Inode*> queue;                    // owners' inodes waiting for the path
    std::deque<std::unique_ptr<Inode>> waiting;  // published at a client's arrival, oldest first
    std::unique_ptr<Inode> prepared;             // hidden, ready to be published next
    size_t owners = 0;                           // FifoInstances of the path
  };
  std::mutex mutex;
  std::map<std::string, Entry> entries;
  // Directories whose release failed, probably because FIFOs were still in them; the destructor of
  // an instance tries again.
  std::set<std::string> releasedDirectories;
  std::atomic<unsigned long> serial{0};

  static FifoPathTable& Get() {
    static FifoPathTable table;
    return table;
  }

  // Renames the inode's hidden FIFO over its public path. Lock held.
  static int Publish(Entry& e, Inode* inode) {
    if (::rename(inode->hiddenPath_.c_str(), inode->path_.c_str()) != 0) return errno;
    inode->queued_ = false;
    inode->renamed_ = true;
    e.published = inode;
    e.publishedHasClient = false;
    return 0;
  }

  // Hands the path to the next queued inode that can take it. Lock held.
  static void PublishNext(Entry& e) {
    while (!e.queue.empty()) {
      Inode* next = e.queue.front();
      e.queue.pop_front();
      if (Publish(e, next) == 0) return;
      next->queued_ = false;  // its hidden FIFO is gone; it can never get a client
    }
  }

  // Takes a hidden inode out of the table's hands. Lock held.
  static void Unlink(Inode& inode) {
    if (!inode.renamed_) ::unlink(inode.hiddenPath_.c_str());
    inode.queued_ = false;
  }

  // The published inode has its client: the path names the next inode, when
  // there is one, before anyone moves data. `made` is an inode the caller
  // made for want of a prepared one. False when a fresh inode was wanted but
  // none was at hand. Lock held.
  static bool RouteNextOpen(Entry& e, std::unique_ptr<Inode>& made) {
    const bool fresh = e.published->freshForEachOpen_;
    e.publishedHasClient = true;
    if (!e.queue.empty()) {
      PublishNext(e);
      return true;
    }
    if (!fresh || e.waiting.size() >= FifoInstance::kMaxWaitingInstances) return true;
    std::unique_ptr<Inode>& next = e.prepared ? e.prepared : made;
    if (!next) return false;
    if (Publish(e, next.get()) == 0) e.waiting.push_back(std::move(next));
    return true;
  }

  // Gives a path with a fresh instance for each open its prepared inode, when
  // it has owners and none prepared. Takes the lock itself; never throws (no
  // prepared inode only makes the next routing slower).
  static void Prepare(const std::string& path, bool serverReads, size_t bufferBytes) {
    FifoPathTable& table = Get();
    auto wanted = [&] {
      auto it = table.entries.find(path);
      return it != table.entries.end() && it->second.owners > 0 && !it->second.prepared;
    };
    {
      std::lock_guard<std::mutex> lock(table.mutex);
      if (!wanted()) return;
    }
    std::unique_ptr<Inode> inode;
    try {
      inode = std::make_unique<Inode>(path, serverReads, true, bufferBytes);
    } catch (...) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(table.mutex);
      if (wanted()) {
        table.entries[path].prepared = std::move(inode);
        return;
      }
      Unlink(*inode);
      table.TryRemoveDirectory(DirectoryOf(path));
    }
  }

  void TryRemoveDirectory(const std::string& dir) {
    if (releasedDirectories.count(dir) && ::rmdir(dir.c_str()) == 0) releasedDirectories.erase(dir);
  }
};

FifoInstance::Inode::Inode(const std::string& path, bool serverReads, bool freshForEachOpen,
                           size_t bufferBytes)
    : path_(path),
      serverReads_(serverReads),
      freshForEachOpen_(freshForEachOpen),
      bufferBytes_(bufferBytes) {
  FifoPathTable& table = FifoPathTable::Get();
  const std::string dir = DirectoryOf(path);
  const std::string base = BaseOf(path);
  for (;;) {
    hiddenPath_ = dir + "/." + base + "." + std::to_string(::getpid()) + "." +
                  std::to_string(table.serial.fetch_add(1));
    if (::mkfifo(hiddenPath_.c_str(), 0600) == 0) break;
    if (errno != EEXIST) ThrowErrno(errno, "mkfifo");
  }
  inode_.Reset(::open(hiddenPath_.c_str(), O_PATH | O_CLOEXEC));
  if (!inode_.IsOpen()) {
    int err = errno;
    ::unlink(hiddenPath_.c_str());
    ThrowErrno(err, "open");
  }
  try {
    opener_ = std::thread(&Inode::OpenerThread, this);
  } catch (...) {
    ::unlink(hiddenPath_.c_str());
    throw;
  }
}

void FifoInstance::Inode::OpenerThread() {
  BlockSigpipeInThisThread();
  const std::string target = ProcFdPath(inode_.Get());
  int fd;
  do {
    fd = ::open(target.c_str(), (serverReads_ ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  UniqueFd opened(fd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_ || !opened.IsOpen()) {
      openerDone_ = true;
      arrived_.notify_all();
      return;
    }
  }
  // Route the next open to the next inode before anyone moves data here.
  FifoPathTable& table = FifoPathTable::Get();
  std::unique_ptr<Inode> made;
  for (bool routed = false; !routed;) {
    {
      std::lock_guard<std::mutex> lock(table.mutex);
      auto it = table.entries.find(path_);
      routed = it == table.entries.end() || it->second.published != this ||
               FifoPathTable::RouteNextOpen(it->second, made);
      if (routed && made) {
        FifoPathTable::Unlink(*made);
        table.TryRemoveDirectory(DirectoryOf(path_));
      }
    }
    if (routed) break;
    try {
      made = std::make_unique<Inode>(path_, serverReads_, true, bufferBytes_);
    } catch (...) {
      // No fresh inode: the client's next open reaches this one.
      std::lock_guard<std::mutex> lock(table.mutex);
      auto it = table.entries.find(path_);
      if (it != table.entries.end() && it->second.published == this)
        it->second.publishedHasClient = true;
      break;
    }
  }
  made.reset();
  if (bufferBytes_ > 0) GrowPipeBuffer(opened.Get(), bufferBytes_);
  ::fcntl(opened.Get(), F_SETFL, ::fcntl(opened.Get(), F_GETFL) | O_NONBLOCK);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    data_ = std::move(opened);
    hasClient_ = true;
    openerDone_ = true;
    arrived_.notify_all();
  }
  // The inode for the open after next.
  if (freshForEachOpen_) FifoPathTable::Prepare(path_, serverReads_, bufferBytes_);
}

WaitResult FifoInstance::Inode::WaitForClient(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto done = [this] { return hasClient_ || cancelled_ || openerDone_; };
  if (timeoutMs == 0xFFFFFFFFu) {
    arrived_.wait(lock, done);
  } else if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done)) {
    return WaitResult::TimedOut;
  }
  if (hasClient_) return WaitResult::Ready;
  if (cancelled_) return WaitResult::Cancelled;
  errno = EPIPE;  // the opener ended without a client
  return WaitResult::Failed;
}

bool FifoInstance::Inode::HasClient() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasClient_;
}

int FifoInstance::Inode::DataFd() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_.Get();
}

void FifoInstance::Inode::Cancel() {
  cancel_.Fire();
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  if (!openerDone_ && !wake_.IsOpen()) {
    // Kept open until the opener has ended, so its open returns whenever it runs.
    wake_.Reset(::open(ProcFdPath(inode_.Get()).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  }
  arrived_.notify_all();
}

FifoInstance::Inode::~Inode() {
  Cancel();
  if (opener_.joinable()) opener_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  data_.Reset();
  wake_.Reset();
}

FifoInstance::FifoInstance(const std::string& path, bool serverReads, bool freshForEachOpen,
                           size_t bufferBytes)
    : path_(path) {
  FifoPathTable& table = FifoPathTable::Get();
  // Takes the oldest inode made for the path's next owner. Lock held.
  auto claim = [&](FifoPathTable::Entry& e) {
    if (e.waiting.empty() || e.waiting.front()->serverReads_ != serverReads) return false;
    inode_ = std::move(e.waiting.front());
    e.waiting.pop_front();
    ++e.owners;
    return true;
  };
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.entries.find(path_);
    if (it != table.entries.end() && claim(it->second)) return;
  }
  // Made outside the lock; the path may have changed meanwhile.
  std::unique_ptr<Inode> made =
      std::make_unique<Inode>(path_, serverReads, freshForEachOpen, bufferBytes);
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    FifoPathTable::Entry& e = table.entries[path_];
    if (claim(e)) {
      FifoPathTable::Unlink(*made);
      table.TryRemoveDirectory(DirectoryOf(path_));
    } else if (e.published && !e.publishedHasClient) {
      made->queued_ = true;
      e.queue.push_back(made.get());
      inode_ = std::move(made);
      ++e.owners;
    } else if (int err = FifoPathTable::Publish(e, made.get())) {
      FifoPathTable::Unlink(*made);
      if (e.owners == 0 && !e.published && e.queue.empty()) table.entries.erase(path_);
      made.reset();
      ThrowErrno(err, "rename");
    } else {
      inode_ = std::move(made);
      ++e.owners;
    }
  }
  made.reset();  // an inode not needed after all
  if (freshForEachOpen) FifoPathTable::Prepare(path_, serverReads, bufferBytes);
}

WaitResult FifoInstance::WaitForClient(uint32_t timeoutMs) {
  return inode_->WaitForClient(timeoutMs);
}

bool FifoInstance::HasClient() const {
  return inode_->HasClient();
}

int FifoInstance::DataFd() const {
  return inode_->DataFd();
}

void FifoInstance::Cancel() {
  inode_->Cancel();
}

const CancelSignal& FifoInstance::Cancelled() const {
  return inode_->Cancelled();
}

FifoInstance::~FifoInstance() {
  Inode* inode = inode_.get();
  inode->Cancel();
  // Inodes that no owner will take any more, destroyed outside the lock:
  // their openers may be waiting for it.
  std::deque<std::unique_ptr<Inode>> unclaimed;
  {
    FifoPathTable& table = FifoPathTable::Get();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.entries.find(path_);
    if (it != table.entries.end()) {
      FifoPathTable::Entry& e = it->second;
      if (inode->queued_) {
        e.queue.erase(std::find(e.queue.begin(), e.queue.end(), inode));
        FifoPathTable::Unlink(*inode);
      } else if (e.published == inode) {
        e.published = nullptr;
        // A successor renamed over the path replaces this name; otherwise take it away.
        if (e.queue.empty() && inode->NamedByPath()) ::unlink(path_.c_str());
        FifoPathTable::PublishNext(e);
      }
      if (--e.owners == 0) {
        for (std::unique_ptr<Inode>& w : e.waiting) {
          w->Cancel();
          if (e.published == w.get()) {
            e.published = nullptr;
            if (w->NamedByPath()) ::unlink(path_.c_str());
          }
        }
        unclaimed.swap(e.waiting);
        if (e.prepared) {
          e.prepared->Cancel();
          FifoPathTable::Unlink(*e.prepared);
          unclaimed.push_back(std::move(e.prepared));
        }
        if (!e.published && e.queue.empty()) table.entries.erase(it);
      }
    } else if (inode->queued_) {
      FifoPathTable::Unlink(*inode);
    }
    table.TryRemoveDirectory(DirectoryOf(path_));
  }
  unclaimed.clear();
  inode_.reset();
}

std::string PrivatePipeParent() {
  auto acceptable = [](const char* p) {
    if (!p || *p != '/') return false;
    for (const char* c = p; *c; ++c) {
      bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                *c == '/' || *c == '.' || *c == '_' || *c == '-';
      if (!ok) return false;
    }
    return true;
  };
  const char* root = std::getenv("TMPDIR");
  std::string base = acceptable(root) ? root : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

std::string MakePrivatePipeDirectory() {
  std::string pattern = PrivatePipeParent() + "/vorlent-pipes-XXXXXX";
  if (!::mkdtemp(&pattern[0])) ThrowErrno(errno, "mkdtemp");
  return pattern;
}

void ReleasePrivatePipeDirectory(const std::string& directory) {
  FifoPathTable& table = FifoPathTable::Get();
  std::lock_guard<std::mutex> lock(table.mutex);
  // When this fails, the directory is remembered and the destructor of an instance in it tries
  // again.
  if (::rmdir(directory.c_str()) == 0) return;
  table.releasedDirectories.insert(directory);
}

}  // namespace KBT
