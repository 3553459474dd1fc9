#include "rtool/process_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "platform/process_walk.h"
#include "platform/win32_error.h"
#include "recordlib/latin1.h"
#include "rtool/tests/named_pipe_test_support.h"

namespace {

using KBT::Tstr;
using KBT::VorlentProcessManager;
using KBT::WChar;
using namespace pipetest;

Tstr<WChar> W(const std::string& s) {
  std::u16string u(s.begin(), s.end());  // the tests' texts are ASCII
  return Tstr<WChar>(u.data(), u.size());
}

std::string A(const Tstr<char>& s) {
  return std::string(s.c_str(), s.Length());
}

// A working directory for the child, emptied and removed at the end.
class WorkDir {
 public:
  WorkDir() {
    char pattern[] = "/tmp/vorlent-pm-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~WorkDir() {
    for (const std::string& n : Entries(path_)) unlink((path_ + "/" + n).c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reads the console the way the run does (never blocking on it) until R
// closes it, or until `done` holds for the lines so far.
std::vector<std::string> ReadConsoleUntil(
    VorlentProcessManager& pm, const std::function<bool(const std::vector<std::string>&)>& done) {
  std::vector<std::string> lines;
  std::string line;
  KBT::R_InboundNamedPipe* console = pm.GetConsolePipe();
  for (;;) {
    uint32_t n = console->BytesAvailable();
    if (n == 0) {
      if (console->IsBroken()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    char buf[256];
    n = console->ReadFile(buf, n < 256 ? n : 256, false);
    for (uint32_t i = 0; i < n; ++i) {
      if (buf[i] == '\r') continue;
      if (buf[i] != '\n') {
        line += buf[i];
        continue;
      }
      lines.push_back(line);
      line.clear();
      if (done && done(lines)) return lines;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> ReadConsole(VorlentProcessManager& pm, const std::string& until = "") {
  if (until.empty()) return ReadConsoleUntil(pm, nullptr);
  return ReadConsoleUntil(pm, [&until](const std::vector<std::string>& lines) {
    return std::find(lines.begin(), lines.end(), until) != lines.end();
  });
}

// The line for a shell stand-in of R: its script pipe is $0, its console $1.
Tstr<WChar> ShellLine(VorlentProcessManager& pm, const std::string& script) {
  return W("\"/bin/sh\" -c \"" + script + "\" " + A(pm.ScriptPipeName()) + " " +
           A(pm.ConsolePipeName()));
}

void WriteText(KBT::OutboundNamedPipe& pipe, const std::string& text) {
  pipe.WriteFile(text.data(), static_cast<uint32_t>(text.size()));
}

// Whether the process is gone: no entry in /proc, or a zombie.
bool Gone(pid_t pid) {
  KBT::ProcessEntry e;
  return !KBT::ReadProcessEntry(pid, &e) || !e.IsLive();
}
// Whether the process is gone within a few seconds: a killed process takes a
// moment to die, one that was never signalled does not die at all.
bool GoneWithin(pid_t pid) {
  for (int waited = 0; waited < 10000; ++waited) {
    if (Gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Gone(pid);
}

std::string ReadFileText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "re")) {
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

TEST(ProcessManager, PipeNamesLiveInAPrivateDirectory) {
  std::string dir;
  {
    VorlentProcessManager pm;
    dir = pm.GetPipeDirectory();
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string base = A(pm.GetPipeBaseName());
    EXPECT_TRUE(std::regex_match(
        base, std::regex("^[A-Za-z0-9/._-]+/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                         "[0-9a-f]{12}$")))
        << base;
    EXPECT_EQ(base.rfind(dir + "/", 0), 0u);
    EXPECT_EQ(A(pm.ScriptPipeName()), base + "_In");
    EXPECT_EQ(A(pm.ConsolePipeName()), base + "_Out");
    pm.CreateConsolePipes();
    EXPECT_TRUE(IsFifo(base + "_In"));
    EXPECT_TRUE(IsFifo(base + "_Out"));
  }
  struct stat st {};
  EXPECT_NE(stat(dir.c_str(), &st), 0);  // pipes and directory are gone
}

TEST(ProcessManager, SplitsCommandLinesByTheWindowsRules) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"\"C:\\R\\bin\\R.exe\" CMD BATCH", {"C:\\R\\bin\\R.exe", "CMD", "BATCH"}},
      {"\"/usr/lib/R/bin/R\" \"--args a<-'x y'\" in out",
       {"/usr/lib/R/bin/R", "--args a<-'x y'", "in", "out"}},
      {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},              // 3 backslashes + quote
      {"prog \"a\\\\\" b", {"prog", "a\\", "b"}},           // 2 backslashes + quote
      {"prog a\\b\\\\c", {"prog", "a\\b\\\\c"}},            // backslashes alone are literal
      {"prog \"\" x", {"prog", "", "x"}},                   // an empty argument
      {"prog \"say \"\"hi\"\"\"", {"prog", "say \"hi\""}},  // "" inside quotes
      {"prog   a\t b  ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\R.exe\"x y", {"C:\\Program Files\\R.exex", "y"}},  // name runs on
  };
  for (const Case& c : cases)
    EXPECT_EQ(VorlentProcessManager::SplitCommandLine(W(c.line)), c.args) << c.line;
}

TEST(ProcessManager, LaunchFailuresQuoteTheLine) {
  struct Case {
    std::string line;
    std::string workingDirectory;
    std::string message;
  };
  const Case cases[] = {
      {"/usr/bin/true --x", "", "Can only run .exe files"},
      {"\"/bin/sh\" -c true", "/nonexistent-dir",
       "VorlentProcessManager: Error executing VorlentCmd\n CommandLine: \"/bin/sh\" -c true\n "
       "Windows Error: No such file or directory"},
      {"/nonexistent/R.exe --x", "",
       "VorlentProcessManager: Error executing VorlentCmd\n CommandLine: \"/nonexistent/R.exe\" "
       "--x\n Windows Error: No such file or directory"},
      {"\"/nonexistent/R\" --x", "",  // already quoted: used unchanged
       "VorlentProcessManager: Error executing VorlentCmd\n CommandLine: \"/nonexistent/R\" "
       "--x\n Windows Error: No such file or directory"},
  };
  for (const Case& c : cases) {
    VorlentProcessManager pm;
    try {
      pm.LaunchProcess(W(c.line), W(c.workingDirectory));
      ADD_FAILURE() << c.line;
    } catch (const KBT::Error& e) {
      EXPECT_EQ(Text(e), c.message);
    }
    EXPECT_EQ(pm.GetProcessId(), -1);
  }
}

TEST(ProcessManager, RunsAStandInWithItsOwnWorkingDirectory) {
  Watchdog dog("stand-in run");
  WorkDir work;
  char hostCwd[4096];
  ASSERT_NE(getcwd(hostCwd, sizeof hostCwd), nullptr);
  VorlentProcessManager pm;
  pm.SetChildEnvironment("VORLENT_TEST_VALUE", "seen");
  pm.CreateConsolePipes();
  pm.LaunchProcess(ShellLine(pm,
                             "exec >\\\"$1\\\" 2>&1; echo cwd:$(pwd); echo "
                             "env:$LANGUAGE:$VORLENT_TEST_VALUE; while IFS= read -r l; do echo "
                             "got:$l; done <\\\"$0\\\"; exit 3"),
                   W(work.path()));
  pm.Start();
  pm.StartScriptWriter([](KBT::OutboundNamedPipe& p) { WriteText(p, "first\nsecond\n"); });
  std::vector<std::string> lines = ReadConsole(pm);
  pm.StopProcess();
  EXPECT_EQ(pm.GetExitCode(), 3u);
  EXPECT_FALSE(pm.ScriptWriterFailed(nullptr));
  std::vector<std::string> expected = {"cwd:" + work.path(), "env:en:seen", "got:first",
                                       "got:second"};
  EXPECT_EQ(lines, expected);
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, hostCwd);  // the host's own directory never changed
}

TEST(ProcessManager, TheChildInheritsNoDescriptorOfTheHost) {
  Watchdog dog("descriptors");
  int zero = open("/dev/zero", O_RDONLY);
  ASSERT_GE(zero, 0);
  int stray = dup2(zero, 47);  // inheritable on purpose, out of the child's way
  close(zero);
  ASSERT_EQ(stray, 47);
  VorlentProcessManager pm;
  pm.CreateConsolePipes();
  pm.LaunchProcess(ShellLine(pm,
                             "exec 9>\\\"$1\\\"; echo in:$(readlink /proc/$$/fd/0) >&9; echo "
                             "err:$(readlink /proc/$$/fd/2) >&9; for f in /proc/$$/fd/*; do echo "
                             "fd:$(readlink $f) >&9; done; cat \\\"$0\\\" >/dev/null"));
  pm.Start();
  pm.StartScriptWriter([](KBT::OutboundNamedPipe& p) { WriteText(p, "x\n"); });
  std::vector<std::string> lines = ReadConsole(pm);
  pm.StopProcess();
  close(stray);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "in:/dev/null");
  EXPECT_EQ(lines[1], "err:/dev/null");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "fd:/dev/zero"), 0) << lines.size();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "fd:" + A(pm.ConsolePipeName())), 1);
}

TEST(ProcessManager, StartFailsWhenTheConsoleIsNeverOpened) {
  Watchdog dog("start time-out");
  VorlentProcessManager pm;
  pm.CreateConsolePipes();
  pm.LaunchProcess(W("\"/bin/sh\" -c \"exec sleep 30\""));
  pid_t pid = pm.GetProcessId();
  try {
    pm.Start();
    ADD_FAILURE();
  } catch (const KBT::Error& e) {
    EXPECT_EQ(
        Text(e),
        "VorlentProcessManager::Start: Timed out in ConnectNamedPipe after 1000 milliseconds");
  }
  EXPECT_EQ(pm.GetExitCode(), VorlentProcessManager::kTerminatedExitCode);
  EXPECT_TRUE(Gone(pid));
}

TEST(ProcessManager, AProcessThatDoesNotEndIsTerminated) {
  Watchdog dog("terminate");
  VorlentProcessManager pm;
  pm.CreateConsolePipes();
  pm.LaunchProcess(
      ShellLine(pm, "exec >\\\"$1\\\"; cat \\\"$0\\\" >/dev/null; echo ready; exec sleep 60"));
  pm.Start();
  pm.StartScriptWriter([](KBT::OutboundNamedPipe& p) { WriteText(p, "x\n"); });
  ReadConsole(pm, "ready");
  pid_t pid = pm.GetProcessId();
  pm.StopProcess();
  EXPECT_EQ(pm.GetExitCode(), 4294967295u);
  EXPECT_TRUE(Gone(pid));
  pm.StopProcess();  // a second stop does nothing
  EXPECT_EQ(pm.GetExitCode(), 4294967295u);
}

// How R ended, as a failed run says it: its exit status, or the signal that
// ended it (a shell front end's 128 + n is its interpreter's signal n); nothing
// while it still runs.
TEST(ProcessManager, SaysHowRHasEnded) {
  Watchdog dog("describe the end");
  struct Case {
    const char* script;
    const char* says;
  } cases[] = {
      {"exit 3", "R ended with exit status 3."},
      {"exit 0", "R ended with exit status 0."},
      {"kill -9 $$", "R was ended by signal 9 (Killed)."},
      {"exit 143", "R was ended by signal 15 (Terminated)."},
      {"exec sleep 30", ""},
  };
  for (const Case& c : cases) {
    VorlentProcessManager pm;
    pm.LaunchProcess(W("\"/bin/sh\" -c \"" + std::string(c.script) + "\""));
    const Tstr<WChar> said = pm.DescribeEnd(*c.says ? 10000 : 50);
    EXPECT_EQ(std::u16string(said.c_str(), said.Length()),
              std::u16string(c.says, c.says + std::strlen(c.says)))
        << c.script;
    EXPECT_EQ(pm.HasEnded(), *c.says != 0) << c.script;
  }
}

// What R started in the background is ended once R has ended, also when it
// ignores SIGTERM; R's own exit status stays.
TEST(ProcessManager, EndsWhatIsLeftOfTheGroupOnceRHasEnded) {
  Watchdog dog("leftovers");
  for (const char* leftover : {"sleep 60", "trap '' TERM; exec sleep 60"}) {
    WorkDir dir;
    const std::string pidFile = dir.path() + "/leftover";
    VorlentProcessManager pm;
    pm.LaunchProcess(W("\"/bin/sh\" -c \"sh -c \\\"" + std::string(leftover) + "\\\" & echo $! >" +
                       pidFile + "; exit 2\""));
    ASSERT_FALSE(pm.DescribeEnd(10000).IsEmpty());
    const pid_t left = static_cast<pid_t>(std::atoi(ReadFileText(pidFile).c_str()));
    ASSERT_GT(left, 0) << leftover;
    EXPECT_FALSE(Gone(left)) << leftover;
    pm.EndLeftovers();
    EXPECT_TRUE(GoneWithin(left)) << leftover;
    pm.StopProcess();
    EXPECT_EQ(pm.GetExitCode(), 2u) << leftover;
  }
}

// A process the script started in a session of its own is the run's as much
// as one in R's group: EndLeftovers ends it once R has ended, and
// KillChildProcesses while R runs.
TEST(ProcessManager, AProcessInASessionOfItsOwnIsTheRunsToo) {
  Watchdog dog("own session");
  for (bool rEnds : {true, false}) {
    SCOPED_TRACE(rEnds ? "EndLeftovers" : "KillChildProcesses");
    WorkDir dir;
    const std::string pidFile = dir.path() + "/left";
    VorlentProcessManager pm;
    pm.LaunchProcess(W("\"/bin/sh\" -c \"setsid sh -c 'exec sleep 60' & echo $! >" + pidFile +
                       (rEnds ? "; exit 2\"" : "; exec sleep 60\"")));
    pid_t left = -1;
    struct KillLeftover {
      pid_t& pid;
      ~KillLeftover() {
        if (pid > 0 && !Gone(pid)) kill(pid, SIGKILL);
      }
    } killLeftover{left};
    WaitUntil([&] { return ReadFileText(pidFile).find('\n') != std::string::npos; });
    left = static_cast<pid_t>(std::atoi(ReadFileText(pidFile).c_str()));
    ASSERT_GT(left, 0);
    if (rEnds) {
      ASSERT_FALSE(pm.DescribeEnd(10000).IsEmpty());
      EXPECT_FALSE(Gone(left));
      pm.EndLeftovers();
    } else {
      pm.KillChildProcesses();
      EXPECT_FALSE(Gone(pm.GetProcessId())) << "R's front end stays";
    }
    EXPECT_TRUE(GoneWithin(left));
    pm.StopProcess();
    EXPECT_EQ(pm.GetExitCode(), rEnds ? 2u : VorlentProcessManager::kTerminatedExitCode);
  }
}

TEST(ProcessManager, KillsEveryProcessTheRunStartedButItsFrontEnd) {
  Watchdog dog("kill children");
  VorlentProcessManager pm;
  pm.CreateConsolePipes();
  pm.LaunchProcess(ShellLine(
      pm,
      "exec >\\\"$1\\\"; sleep 60 & echo child:$!; sh -c 'sleep 60 & echo grandchild:$!; wait' & "
      "echo mid:$!; cat \\\"$0\\\" >/dev/null; echo ready; wait; exit 0"));
  pm.Start();
  pm.StartScriptWriter([](KBT::OutboundNamedPipe& p) { WriteText(p, "x\n"); });
  std::map<std::string, pid_t> pids;
  struct KillLeftovers {  // whatever happens, no sleeper outlives the test
    std::map<std::string, pid_t>& pids;
    ~KillLeftovers() {
      for (auto& kv : pids)
        if (kv.second > 0 && !Gone(kv.second)) kill(kv.second, SIGKILL);
    }
  } leftovers{pids};
  // The grandchild may print after "ready".
  ReadConsoleUntil(pm, [&pids](const std::vector<std::string>& lines) {
    const std::string& l = lines.back();
    size_t colon = l.find(':');
    if (colon != std::string::npos) pids[l.substr(0, colon)] = std::atoi(l.c_str() + colon + 1);
    return pids.size() == 3 && std::find(lines.begin(), lines.end(), "ready") != lines.end();
  });
  ASSERT_EQ(pids.size(), 3u);
  pm.KillChildProcesses();
  // The grandchild too: it belongs to the run as much as the interpreter,
  // which is the front end's child.
  EXPECT_TRUE(GoneWithin(pids["child"]));
  EXPECT_TRUE(GoneWithin(pids["mid"]));
  EXPECT_TRUE(GoneWithin(pids["grandchild"]));
  for (auto& kv : pids)  // a leftover would keep the front end waiting
    if (!Gone(kv.second)) kill(kv.second, SIGKILL);
  // The process ends by itself once its children are gone; its console ends
  // with it. Stopping before that could hit the 250 ms limit on a loaded machine.
  ReadConsole(pm);
  pm.StopProcess();
  EXPECT_EQ(pm.GetExitCode(), 0u);
}

// No process of a run outlives it, however it ends: a start that fails while
// the front end has a child, a front end that ends by itself leaving a child
// behind, and a front end that has to be terminated, each with a child that
// ignores SIGTERM (and the front end ignoring it too in the last).
TEST(ProcessManager, NoProcessOfTheRunOutlivesIt) {
  Watchdog dog("leftover processes", 120);
  struct Case {
    const char* why;
    std::string script;  // CHILDFILE is replaced by the file that gets the child's id
    bool startFails;
    uint32_t exitCode;
  };
  const std::string stubborn = "(trap '' TERM; exec sleep 60) >/dev/null 2>&1 & echo $! >CHILDFILE";
  const Case cases[] = {
      {"a failed start", stubborn + "; exec sleep 30", true,
       VorlentProcessManager::kTerminatedExitCode},
      {"a front end that ends by itself",
       "exec >\\\"$1\\\"; " + stubborn + "; cat \\\"$0\\\" >/dev/null; exit 0", false, 0},
      {"a front end that is terminated",
       "trap '' TERM; exec >\\\"$1\\\"; " + stubborn +
           "; cat \\\"$0\\\" >/dev/null; echo ready; wait",
       false, VorlentProcessManager::kTerminatedExitCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WorkDir work;
    const std::string childFile = work.path() + "/child";
    std::string script = c.script;
    script.replace(script.find("CHILDFILE"), 9, childFile);
    pid_t child = -1;
    struct KillLeftover {  // whatever happens, no sleeper outlives the test
      pid_t& pid;
      ~KillLeftover() {
        if (pid > 0 && !Gone(pid)) kill(pid, SIGKILL);
      }
    } leftover{child};
    auto readChild = [&] {
      WaitUntil([&] { return ReadFileText(childFile).find('\n') != std::string::npos; });
      child = std::atoi(ReadFileText(childFile).c_str());
    };
    VorlentProcessManager pm;
    pm.CreateConsolePipes();
    pm.LaunchProcess(c.startFails ? W("\"/bin/sh\" -c \"" + script + "\"") : ShellLine(pm, script));
    pid_t frontEnd = pm.GetProcessId();
    if (c.startFails) {
      EXPECT_THROW(pm.Start(), KBT::Error);
      readChild();
    } else {
      pm.Start();
      pm.StartScriptWriter([](KBT::OutboundNamedPipe& p) { WriteText(p, "x\n"); });
      readChild();
      if (c.exitCode == 0)
        ReadConsole(pm);  // until the front end has ended
      else
        ReadConsole(pm, "ready");
      pm.StopProcess();
    }
    EXPECT_EQ(pm.GetExitCode(), c.exitCode);
    EXPECT_TRUE(GoneWithin(frontEnd));
    ASSERT_GT(child, 0);
    EXPECT_TRUE(GoneWithin(child)) << "the front end's child " << child << " runs on";
    pm.KillChildProcesses();  // after the stop: nothing left to do
  }
}

TEST(ProcessManager, AFailedScriptWriteClosesTheScriptAndIsReported) {
  Watchdog dog("script failure");
  VorlentProcessManager pm;
  pm.CreateConsolePipes();
  pm.LaunchProcess(ShellLine(pm, "exec >\\\"$1\\\"; head -c 10 \\\"$0\\\" >/dev/null; echo read"));
  pm.Start();
  Bytes script = Pattern(1 << 20, 1);  // far more than the reader takes
  pm.StartScriptWriter([&](KBT::OutboundNamedPipe& p) {
    p.WriteFile(script.data(), static_cast<uint32_t>(script.size()));
  });
  ReadConsole(pm);
  WaitUntil([&] { return pm.ScriptWriterDone(); });
  Tstr<WChar> message;
  ASSERT_TRUE(pm.ScriptWriterFailed(&message));
  KBT::Tstr<char> text = KBT::ConvertToAString(message.c_str());
  EXPECT_EQ(A(text), "OutboundNamedPipe::WriteFile:  Broken pipe");
  EXPECT_FALSE(pm.GetScriptPipe()->IsOpen());
  pm.StopProcess();
  EXPECT_EQ(pm.GetExitCode(), 0u);
}

TEST(ProcessManager, RunsRealR) {
  const std::string r = "/usr/lib/R/bin/R";
  if (access(r.c_str(), X_OK) != 0) GTEST_SKIP() << "R is not installed";
  Watchdog dog("R run", 120);
  WorkDir work;
  VorlentProcessManager pm;
  pm.CreateConsolePipes();
  // R's batch front end: script on the script pipe, console on the console pipe.
  pm.LaunchProcess(W("\"" + r + "\" CMD BATCH --silent --slave \"--args x<-41 y<-'a'\" " +
                     A(pm.ScriptPipeName()) + " " + A(pm.ConsolePipeName())),
                   W(work.path()));
  pm.Start();
  pm.StartScriptWriter([](KBT::OutboundNamedPipe& p) {
    WriteText(p,
              "cat(R.version.string, \"\\n\")\n"
              "for(s in commandArgs(TRUE)) eval(parse(text=s))\n"
              "cat(\"answer\", x + 1, y, \"\\n\")\n"
              "cat(\"wd\", getwd(), \"\\n\")\n"
              "cat(\"__VorlentExit\\n\")\nq(runLast=FALSE)\n");
  });
  std::vector<std::string> lines = ReadConsole(pm);
  pm.StopProcess();
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  EXPECT_NE(all.find("R version 4."), std::string::npos) << all;
  EXPECT_NE(all.find("answer 42 a"), std::string::npos) << all;
  EXPECT_NE(all.find("wd " + work.path()), std::string::npos) << all;
  EXPECT_NE(all.find("__VorlentExit"), std::string::npos) << all;
  EXPECT_EQ(pm.GetExitCode(), 0u) << all;
  EXPECT_FALSE(pm.ScriptWriterFailed(nullptr));
}

}  // namespace
