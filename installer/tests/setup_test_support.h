// Runs the setup script as a user would, in a private folder tree, and takes
// snapshots of trees to compare before and after.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace setup_test {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

// A folder for one test, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/vorlent-setup-test-XXXXXX";
    if (char* made = mkdtemp(tmpl)) root_ = made;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
};

struct SetupRun {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the script with the arguments, with HOME and XDG_CONFIG_HOME pointing
// into scratch (so no real engine is ever found) and the extra environment.
inline SetupRun RunSetup(const std::string& script, const std::vector<std::string>& args,
                         const fs::path& home, const std::vector<std::string>& extraEnv = {}) {
  SetupRun run;
  const fs::path out = home / ".setup-out";
  const fs::path err = home / ".setup-err";
  fs::create_directories(home);
  std::vector<std::string> argv = {"/bin/bash", script};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("HOME=", 0) != 0 && v.rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(v);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, av[0], &actions, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadText(out);
  run.err = ReadText(err);
  fs::remove(out);
  fs::remove(err);
  return run;
}

// Every entry under root: its kind, permission bits and, for files, contents
// (for symbolic links, where they lead).
using Snapshot = std::map<std::string, std::string>;

inline Snapshot Snap(const fs::path& root) {
  Snapshot snap;
  if (!fs::exists(root)) return snap;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode & 07777);
    if (S_ISDIR(st.st_mode))
      what += " dir";
    else if (S_ISREG(st.st_mode))
      what += " file " + ReadText(entry.path());
    else if (S_ISLNK(st.st_mode))
      what += " link " + fs::read_symlink(entry.path()).string();
    else
      what += " other";
    snap[entry.path().lexically_relative(root).string()] = what;  // not through links
  }
  return snap;
}

// What the machine's R prints for an R expression (no apostrophes in it).
inline std::string AskR(const std::string& expression) {
  Scratch s;
  WriteText(s.Root() / "ask.sh", "exec R --no-echo --vanilla -e '" + expression + "'\n");
  return RunSetup((s.Root() / "ask.sh").string(), {}, s.Root()).out;
}

// The version the machine's R reports, which the script writes.
inline const std::string& RVersion() {
  static const std::string version = AskR("cat(format(getRversion()))");
  return version;
}

// R's home folder, which the script writes as RExePath (with a final slash).
inline const std::string& RHome() {
  static const std::string home = AskR("cat(R.home())");
  return home;
}

// An engine folder as an engine installation leaves it.
inline void MakeEngine(const fs::path& engine) {
  WriteText(engine / "bin" / "VorlentEngineCmd", "#!/bin/sh\n");
  WriteText(engine / "Settings" / "Engine.ini", "[Settings]\nLanguage=en\n");
  WriteText(engine / "Samples" / "en" / "Welcome.txt", "the engine's own sample\n");
}

// The payload a build gives the script: a stand-in plug-in and the samples.
inline std::vector<std::string> Payload(const Scratch& s) {
  const fs::path plugin = s.Root() / "payload" / "libVorlentRToolEngine.so";
  if (!fs::exists(plugin)) WriteText(plugin, "stand-in plug-in\n");
  return {"PLUGIN=" + plugin.string(), "SAMPLES=" VORLENT_SETUP_SAMPLES};
}

inline std::vector<std::string> With(std::vector<std::string> a,
                                     const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace setup_test
