// Helpers of the command's tests: a scratch folder, whole-file reads and
// writes, running a program with its output captured, and loading a page in
// headless Chromium.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace cli_test {

// Called by nftw for each entry. A failed remove returns nonzero, which stops the walk.
inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

// Owns a fresh folder for the lifetime of the object. Copying is deleted because the first copy
// destroyed would remove the folder under the other.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorlent-cli-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer. If it
    // fails, `path_` stays empty and the destructor removes nothing.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~ScratchFolder() {
    // FTW_DEPTH visits a folder's contents before the folder, which must be empty to be removed.
    // FTW_PHYS does not follow symbolic links, so a link is removed and its target stays.
    if (!path_.empty()) nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A file that cannot be opened reads as an empty string; use Exists to tell it from an empty file.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

inline bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// The names in a folder, hidden ones included (not . and ..).
inline std::vector<std::string> FolderEntries(const std::string& folder) {
  // A folder that cannot be opened gives an empty list, like an empty one. readdir promises no
  // order, so sort before comparing with a fixed list.
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

struct ProgramResult {
  int status = -1;  // exit status; -1 when it did not exit normally in time
  std::string out;
  std::string err;
};

// Called while a program runs, with its id and what it printed so far: after
// each read, and about every millisecond.
using ProgramWatch = std::function<void(pid_t, const ProgramResult&)>;

// Runs argv[0] with the arguments, stdin from /dev/null, killing it after the
// time-out. Each NAME=VALUE of extraEnv replaces that variable of ours.
inline ProgramResult RunProgram(const std::vector<std::string>& args, int timeoutSeconds = 120,
                                const std::vector<std::string>& extraEnv = {},
                                const ProgramWatch& watch = nullptr) {
  ProgramResult result;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  auto replaced = [&](const std::string& entry) {
    for (const auto& e : extraEnv)
      if (entry.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!replaced(*e)) envStore.push_back(*e);
  for (const auto& e : extraEnv) envStore.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    result.err = "cannot start " + args[0];
    return result;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (watch) watch(pid, result);
    if (poll(fds, 2, watch ? std::min(left, 1) : left) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// -1 means the value was not found in the page, which differs from a page with 0 images.
struct DecodedImages {
  int decoded = -1;
  int total = -1;
  std::string diagnostics;  // what Chromium printed, when the check could not be read
};

// Loads the page in headless Chromium and reads back what the page's own
// script found: the images that decoded (naturalWidth > 0) and all images.
inline DecodedImages LoadPageInChromium(const std::string& page) {
  DecodedImages r;
  // A new profile for each load keeps runs independent; it is deleted on return, after RunProgram
  // has waited for the browser.
  ScratchFolder profile;
  std::vector<std::string> args = {"chromium",
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.Path()};
  // Chromium's sandbox refuses to run as root; anyone else keeps it.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  // Prints the DOM as it is after loading, so attributes set by the page's own script show up in
  // the captured output.
  args.push_back("--dump-dom");
  args.push_back("file://" + page);
  ProgramResult p = RunProgram(args, 90);
  std::smatch m;
  // Matches from the id up to the end of the tag, so the data attributes are found only if they
  // follow the id.
  std::regex check("id=\"image-check\"[^>]*");
  if (std::regex_search(p.out, m, check)) {
    std::string tag = m.str();
    std::smatch v;
    if (std::regex_search(tag, v, std::regex("data-decoded=\"(\\d+)\"")))
      r.decoded = std::stoi(v[1]);
    if (std::regex_search(tag, v, std::regex("data-total=\"(\\d+)\""))) r.total = std::stoi(v[1]);
  }
  if (r.total < 0)
    r.diagnostics = "status " + std::to_string(p.status) + "\n" + p.err.substr(0, 2000);
  return r;
}

}  // namespace cli_test
