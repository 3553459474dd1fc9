// Helpers for the pipe and process tests: a private directory that must be
// empty at the end, a watchdog that ends a hung test, and clients that open
// a pipe's path the way R does.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe_folder.h"
#include "recordlib/error.h"
#include "recordlib/latin1.h"

namespace pipetest {

using Bytes = std::vector<uint8_t>;

inline std::string Text(const KBT::Error& e) {
  KBT::Tstr<char> a = KBT::ConvertToAString(e.GetMessage().c_str());
  return std::string(a.c_str(), a.Length());
}

inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

// The run's private directory; at the end it must hold nothing and go away.
class PipeDir {
 public:
  PipeDir() : path_(KBT::MakePrivatePipeDirectory()) {}
  ~PipeDir() {
    std::vector<std::string> left = Entries(path_);
    for (const std::string& n : left) {
      std::fprintf(stderr, "left behind: %s\n", n.c_str());
      unlink((path_ + "/" + n).c_str());
    }
    KBT::ReleasePrivatePipeDirectory(path_);
    if (!left.empty()) std::abort();  // a test that leaves a FIFO fails loudly
  }
  std::string Pipe(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Ends the program when a test hangs, instead of waiting for the test driver.
class Watchdog {
 public:
  explicit Watchdog(const char* what, int seconds = 60) : what_(what) {
    thread_ = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
        std::fprintf(stderr, "watchdog: %s did not return\n", what_);
        std::_Exit(3);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  const char* what_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Repeats until the condition holds (a watchdog bounds it).
inline void WaitUntil(const std::function<bool()>& condition) {
  while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A client that opens the path for reading, reads up to `limit` bytes (all
// when 0) and closes.
inline Bytes ClientRead(const std::string& path, size_t limit = 0) {
  Bytes out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  uint8_t buf[4096];
  for (;;) {
    size_t want = sizeof buf;
    if (limit && limit - out.size() < want) want = limit - out.size();
    if (want == 0) break;
    ssize_t r = read(fd, buf, want);
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  close(fd);
  return out;
}

// A client that opens the path for writing, writes the bytes in pieces and closes.
inline bool ClientWrite(const std::string& path, const Bytes& data, size_t piece = 4096) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < data.size(); at += piece) {
    size_t n = std::min(piece, data.size() - at);
    ok = write(fd, data.data() + at, n) == static_cast<ssize_t>(n);
  }
  close(fd);
  return ok;
}

inline Bytes Pattern(size_t n, uint8_t salt) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + i / 251 + salt);
  return b;
}

// Takes every free descriptor for its lifetime (the soft limit lowered to
// 256 first, as `ulimit -n 256` would), so that any open fails with EMFILE.
class FullDescriptorTable {
 public:
  FullDescriptorTable() {
    getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lower = old_;
    if (lower.rlim_cur > 256) lower.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &lower);
    for (int fd; (fd = dup(2)) >= 0;) taken_.push_back(fd);
  }
  ~FullDescriptorTable() {
    for (int fd : taken_) close(fd);
    setrlimit(RLIMIT_NOFILE, &old_);
  }
  FullDescriptorTable(const FullDescriptorTable&) = delete;
  FullDescriptorTable& operator=(const FullDescriptorTable&) = delete;
  bool IsFull() const {
    const int fd = dup(2);
    if (fd >= 0) close(fd);
    return fd < 0 && errno == EMFILE;
  }

 private:
  rlimit old_{};
  std::vector<int> taken_;
};

inline bool IsFifo(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace pipetest
