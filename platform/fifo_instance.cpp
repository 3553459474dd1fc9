/*
 * Lets several server instances share one public FIFO path, one client each. An instance makes a
 * hidden FIFO and either renames it over the path or queues behind the instance waiting there. Its
 * opener thread blocks until a client opens the other end, then hands the path to the next in the
 * queue and wakes WaitForClient. The shared table has its own mutex, which is not held together
 * with an instance's mutex. Destruction cancels, joins the thread and then gives up the path.
 */
#include "platform/fifo_instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <system_error>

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

// Tells whether the path still names this FIFO. lstat does not follow a symbolic link put in its
// place.
bool SameInode(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

// Which instance of each public path waits there, and which queue behind it.
struct FifoPathTable {
  struct Entry {
    FifoInstance* published = nullptr;
    // Once true, the published FIFO is taken, and a new instance may rename its own over the path.
    bool publishedHasClient = false;
    std::deque<FifoInstance*> queue;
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

  // Renames the instance's hidden FIFO over its public path. Lock held.
  static int Publish(Entry& e, FifoInstance* inst) {
    // rename replaces the name in one step, so a client finds either the old FIFO or the new one.
    // A client already connected keeps the old one.
    if (::rename(inst->hiddenPath_.c_str(), inst->path_.c_str()) != 0) return errno;
    inst->queued_ = false;
    inst->published_ = true;
    e.published = inst;
    e.publishedHasClient = false;
    return 0;
  }

  // Hands the path to the next queued instance that can take it. Lock held.
  static void PublishNext(Entry& e) {
    while (!e.queue.empty()) {
      FifoInstance* next = e.queue.front();
      e.queue.pop_front();
      if (Publish(e, next) == 0) return;
      next->queued_ = false;  // its hidden FIFO is gone; it can never get a client
    }
  }

  void TryRemoveDirectory(const std::string& dir) {
    if (releasedDirectories.count(dir) && ::rmdir(dir.c_str()) == 0) releasedDirectories.erase(dir);
  }
};

FifoInstance::FifoInstance(const std::string& path, bool serverReads)
    : path_(path), serverReads_(serverReads) {
  FifoPathTable& table = FifoPathTable::Get();
  const std::string dir = DirectoryOf(path);
  const std::string base = BaseOf(path);
  for (;;) {
    // For path /d/p, process 12 and serial 0 this gives /d/.p.12.0. Staying in the same directory
    // keeps the later rename within one file system.
    hiddenPath_ = dir + "/." + base + "." + std::to_string(::getpid()) + "." +
                  std::to_string(table.serial.fetch_add(1));
    if (::mkfifo(hiddenPath_.c_str(), 0600) == 0) break;
    if (errno != EEXIST) ThrowErrno(errno, "mkfifo");
  }
  // O_PATH refers to the FIFO without opening it for reading or writing, so it does not count as a
  // peer and cannot release the opener.
  inode_.Reset(::open(hiddenPath_.c_str(), O_PATH | O_CLOEXEC));
  if (!inode_.IsOpen()) {
    int err = errno;
    ::unlink(hiddenPath_.c_str());
    ThrowErrno(err, "open");
  }
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    FifoPathTable::Entry& e = table.entries[path_];
    // Replacing a FIFO that still waits for its client would leave that instance unreachable, so
    // the new one queues.
    if (e.published && !e.publishedHasClient) {
      queued_ = true;
      e.queue.push_back(this);
    } else {
      int err = FifoPathTable::Publish(e, this);
      if (err) {
        if (!e.published && e.queue.empty()) table.entries.erase(path_);
        ::unlink(hiddenPath_.c_str());
        ThrowErrno(err, "rename");
      }
    }
  }
  try {
    // Started after the instance is in the table, because the thread looks itself up there. If
    // this throws, the destructor does not run, hence the undoing below.
    opener_ = std::thread(&FifoInstance::OpenerThread, this);
  } catch (...) {
    // No thread, no client: undo the publication as the destructor would.
    std::lock_guard<std::mutex> lock(table.mutex);
    FifoPathTable::Entry& e = table.entries[path_];
    if (queued_) {
      for (auto it = e.queue.begin(); it != e.queue.end(); ++it)
        if (*it == this) {
          e.queue.erase(it);
          break;
        }
      ::unlink(hiddenPath_.c_str());
    } else if (published_ && e.published == this) {
      e.published = nullptr;
      if (SameInode(inode_.Get(), path_)) ::unlink(path_.c_str());
      FifoPathTable::PublishNext(e);
    }
    if (!e.published && e.queue.empty()) table.entries.erase(path_);
    throw;
  }
}

void FifoInstance::OpenerThread() {
  BlockSigpipeInThisThread();
  // Goes by descriptor because another thread may rename the hidden FIFO at any moment.
  const std::string target = ProcFdPath(inode_.Get());
  int fd;
  do {
    fd = ::open(target.c_str(), (serverReads_ ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  UniqueFd opened(fd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // After a cancellation the open may have been released by wake_ and not by a client, so the
    // descriptor is closed and no client is reported.
    if (cancelled_ || !opened.IsOpen()) {
      openerDone_ = true;
      arrived_.notify_all();
      return;
    }
  }
  ::fcntl(opened.Get(), F_SETFL, ::fcntl(opened.Get(), F_GETFL) | O_NONBLOCK);
  {
    // Route the next open to the next instance before anyone moves data here.
    FifoPathTable& table = FifoPathTable::Get();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.entries.find(path_);
    // If another instance has already taken the path, there is nothing to hand on.
    if (it != table.entries.end() && it->second.published == this) {
      it->second.publishedHasClient = true;
      FifoPathTable::PublishNext(it->second);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  data_ = std::move(opened);
  hasClient_ = true;
  openerDone_ = true;
  arrived_.notify_all();
}

WaitResult FifoInstance::WaitForClient(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto done = [this] { return hasClient_ || cancelled_ || openerDone_; };
  if (timeoutMs == 0xFFFFFFFFu) {
    arrived_.wait(lock, done);
  } else if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done)) {
    return WaitResult::TimedOut;
  }
  // Tested first, so a client that has arrived counts even if Cancel was called too.
  if (hasClient_) return WaitResult::Ready;
  if (cancelled_) return WaitResult::Cancelled;
  errno = EPIPE;  // the opener ended without a client
  return WaitResult::Failed;
}

bool FifoInstance::HasClient() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasClient_;
}

int FifoInstance::DataFd() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Gives -1 until a client has arrived. The instance keeps ownership and closes the descriptor in
  // its destructor.
  return data_.Get();
}

void FifoInstance::Cancel() {
  cancel_.Fire();
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  // On Linux, opening a FIFO with O_RDWR does not block and supplies both a reader and a writer,
  // so the opener returns in either direction. A repeated Cancel keeps the first descriptor.
  if (!openerDone_ && !wake_.IsOpen()) {
    // Kept open until the opener has ended, so its open returns whenever it runs.
    wake_.Reset(::open(ProcFdPath(inode_.Get()).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  }
  arrived_.notify_all();
}

FifoInstance::~FifoInstance() {
  Cancel();
  // The thread uses the members and the table, so it must end before they are cleaned up.
  if (opener_.joinable()) opener_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.Reset();
    wake_.Reset();
  }
  FifoPathTable& table = FifoPathTable::Get();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.entries.find(path_);
  if (it != table.entries.end()) {
    FifoPathTable::Entry& e = it->second;
    if (queued_) {
      for (auto q = e.queue.begin(); q != e.queue.end(); ++q)
        if (*q == this) {
          e.queue.erase(q);
          break;
        }
      ::unlink(hiddenPath_.c_str());
    } else if (e.published == this) {
      e.published = nullptr;
      // A successor renamed over the path replaces this name; otherwise take it away.
      if (e.queue.empty() && SameInode(inode_.Get(), path_)) ::unlink(path_.c_str());
      FifoPathTable::PublishNext(e);
    }
    // Drops the entry once nobody waits or is queued, so the table does not grow with each path
    // used.
    if (!e.published && e.queue.empty()) table.entries.erase(it);
  } else if (queued_) {
    ::unlink(hiddenPath_.c_str());
  }
  inode_.Reset();
  // Runs after the names are unlinked, since rmdir needs an empty directory, and while the table
  // is still locked.
  table.TryRemoveDirectory(DirectoryOf(path_));
}

std::string MakePrivatePipeDirectory() {
  auto acceptable = [](const char* p) {
    // TMPDIR must be an absolute path of plain characters. "/my tmp" holds a space, so /tmp is
    // used instead.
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
  std::string pattern = base + "/vorlent-pipes-XXXXXX";
  // mkdtemp replaces the X's in place and creates the directory for its owner alone.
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
