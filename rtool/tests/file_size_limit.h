// Test fixtures for files that cannot grow: a lowered file-size limit for one
// scope (writes past it fail with "File too large", as on a disk that fills),
// and a look at which files the process still holds open.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

// Lowers this process's soft file-size limit until the end of the scope.
// SIGXFSZ is ignored meanwhile, so that a write past the limit fails with
// EFBIG instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &savedAction_);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    sigaction(SIGXFSZ, &savedAction_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return set_; }

 private:
  struct rlimit saved_ {};
  struct sigaction savedAction_ {};
  bool set_ = false;
};

// How many descriptors of this process refer to the file at `path`, also
// after it was unlinked.
inline int OpenDescriptorsOf(const std::string& path) {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      std::string link = std::string("/proc/self/fd/") + e->d_name;
      char target[4096];
      ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
      if (len <= 0) continue;
      std::string t(target, static_cast<size_t>(len));
      if (t == path || t == path + " (deleted)") ++n;
    }
    closedir(d);
  }
  return n;
}
