// A program under a guardian: what it gets at its start, how its end is
// told, and that nothing it started outlives its owner, whether the owner
// ends it or dies (SIGKILL) while it is blocked, computing, or has children
// of its own, in its group or in a session of their own.
#include "platform/guarded_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <system_error>
#include <thread>

#include "platform/tests/process_test_support.h"

namespace {

using KBT::GuardedProcess;
using namespace proctest;

std::vector<std::string> Shell(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

const std::vector<std::string> kEnv = {"PATH=/usr/bin:/bin", "ONLY=this"};

// The lines of /proc/<pid>/status that start with `key`: its value.
std::string StatusField(const std::string& status, const std::string& key) {
  const size_t at = status.find("\n" + key + ":\t");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 3;
  return status.substr(from, status.find('\n', from) - from);
}

void NoHandler(int) {}

TEST(GuardedProcess, TheProgramGetsItsOwnSetUp) {
  Scratch dir;
  // What the owner has that the program must not get: a blocked signal, a
  // handler, an ignored SIGPIPE. An ignored SIGUSR2 stays ignored.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  struct sigaction handler {};
  struct sigaction ignore {};
  struct sigaction oldUsr1 {};
  struct sigaction oldUsr2 {};
  struct sigaction oldPipe {};
  handler.sa_handler = NoHandler;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &handler, &oldUsr1);
  sigaction(SIGUSR2, &ignore, &oldUsr2);
  sigaction(SIGPIPE, &ignore, &oldPipe);
  const std::string out = dir.File("out");
  auto p = std::make_unique<GuardedProcess>(
      Shell("exec >" + out + " 2>&1; pwd; env; cat /proc/$$/stat; echo; ls /proc/$$/fd"), kEnv,
      dir.Path());
  // The mask and dispositions as the program gets them, read by itself (a
  // shell sets its own).
  const std::string statusFile = dir.File("status");
  GuardedProcess copy({"/bin/cp", "/proc/self/status", statusFile}, kEnv, "");
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  sigaction(SIGUSR1, &oldUsr1, nullptr);
  sigaction(SIGUSR2, &oldUsr2, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  ASSERT_TRUE(p->WaitForEnd(10000));
  ASSERT_TRUE(copy.WaitForEnd(10000));
  const std::string text = ReadText(out);
  const std::string status = ReadText(statusFile);
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, dir.Path());
  std::getline(lines, line);
  std::map<std::string, int> env;
  while (line.find('=') != std::string::npos) {
    ++env[line];
    std::getline(lines, line);
  }
  // The shell adds PWD (and may add SHLVL and _); nothing of the owner's.
  EXPECT_EQ(env.count("ONLY=this"), 1u) << text;
  EXPECT_EQ(env.count("PATH=/usr/bin:/bin"), 1u) << text;
  EXPECT_EQ(env.count("HOME=" + std::string(getenv("HOME") ? getenv("HOME") : "")), 0u) << text;
  EXPECT_EQ(StatusField(status, "SigBlk"), "0000000000000000") << status;
  const unsigned long long ignored = std::stoull(StatusField(status, "SigIgn"), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE is at its default";
  EXPECT_NE(ignored & (1ull << (SIGUSR2 - 1)), 0u) << "an ignored signal stays ignored";
  EXPECT_EQ(StatusField(status, "PPid"), std::to_string(copy.GuardianPid()));
  EXPECT_EQ(StatusField(status, "Pid"), std::to_string(copy.Pid()));
  // Its own process group: field 5 of stat.
  const std::string stat = text.substr(text.find(std::to_string(p->Pid()) + " (sh) "));
  std::istringstream fields(stat.substr(stat.find(')') + 2));
  std::string state, parent, group;
  fields >> state >> parent >> group;
  EXPECT_EQ(group, std::to_string(p->Pid()));
  EXPECT_EQ(parent, std::to_string(p->GuardianPid()));
  // The standard streams, and nothing else.
  EXPECT_EQ(stat.substr(stat.find('\n') + 1), "\n0\n1\n2\n") << stat;
  int code = 0, exitStatus = -1;
  ASSERT_TRUE(p->EndStatus(&code, &exitStatus));
  EXPECT_EQ(code, CLD_EXITED);
  EXPECT_EQ(exitStatus, 0);
}

TEST(GuardedProcess, TellsHowTheProgramEnded) {
  const struct {
    const char* script;
    bool ends;
    int code;
    int status;
  } cases[] = {
      {"exit 3", true, CLD_EXITED, 3},     {"exit 0", true, CLD_EXITED, 0},
      {"kill -9 $$", true, CLD_KILLED, 9}, {"kill -TERM $$", true, CLD_KILLED, SIGTERM},
      {"exec sleep 30", false, 0, 0},
  };
  for (const auto& c : cases) {
    GuardedProcess p(Shell(c.script), kEnv, "");
    EXPECT_EQ(p.WaitForEnd(c.ends ? 10000 : 50), c.ends) << c.script;
    int code = -1, status = -1;
    EXPECT_EQ(p.EndStatus(&code, &status), c.ends) << c.script;
    if (c.ends) {
      EXPECT_EQ(code, c.code) << c.script;
      EXPECT_EQ(status, c.status) << c.script;
      // Not reaped before End: its id is still its own.
      KBT::ProcessEntry e;
      ASSERT_TRUE(KBT::ReadProcessEntry(p.Pid(), &e)) << c.script;
      EXPECT_EQ(e.state, 'Z') << c.script;
    }
    const pid_t pid = p.Pid(), guardian = p.GuardianPid();
    p.End();
    EXPECT_TRUE(Gone(pid)) << c.script;
    EXPECT_TRUE(Gone(guardian)) << c.script;
  }
}

TEST(GuardedProcess, AStartThatFailsSaysWhy) {
  Scratch dir;
  const std::string plain = dir.File("plain");
  std::ofstream(plain) << "#!/bin/sh\n";
  chmod(plain.c_str(), 0600);
  const struct {
    std::vector<std::string> argv;
    std::string workingDirectory;
    int error;
  } cases[] = {
      {{"/nonexistent/R"}, "", ENOENT},
      {{"/bin/sh", "-c", "true"}, "/nonexistent-dir", ENOENT},
      {{plain}, "", EACCES},       // not executable
      {{dir.Path()}, "", EACCES},  // a folder
      {{}, "", EINVAL},
  };
  for (const auto& c : cases) {
    try {
      GuardedProcess p(c.argv, kEnv, c.workingDirectory);
      ADD_FAILURE() << (c.argv.empty() ? "" : c.argv[0]);
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error) << (c.argv.empty() ? "" : c.argv[0]);
    }
  }
  // Every guardian is reaped.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The program's children: one in its group, one in a session of its own,
// one that ignores SIGTERM, a grandchild whose parent has ended. Each
// script writes the ids to watch to PIDS, one line.
const char kFamily[] =
    "sleep 77 & a=$!; setsid sh -c 'exec sleep 78' & b=$!; (trap '' TERM; exec sleep 79) & c=$!; "
    "sh -c 'sleep 80 & echo $! >PIDS.d' ; while [ ! -s PIDS.d ]; do :; done; "
    "echo $$ $a $b $c $(cat PIDS.d) >PIDS; wait";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

std::string WithPids(const std::string& script, const std::string& pids) {
  return Replace(script, "PIDS", pids);
}

TEST(GuardedProcess, EndLeavesNothingOfTheProgram) {
  Scratch dir;
  const std::string pids = dir.File("pids"), owners = dir.File("owners");
  ASSERT_EQ(mkdir(owners.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((owners + "/pipe").c_str(), 0600), 0);
  GuardedProcess p(Shell(WithPids(kFamily, pids)), kEnv, "", owners);
  std::vector<pid_t> family = WaitForPids(pids, 5);
  KillAtEnd killAtEnd{family};
  ASSERT_EQ(family.size(), 5u);
  std::vector<uint64_t> starts;
  for (pid_t f : family) starts.push_back(KBT::ProcessTable::StartTimeOf(f));
  const KBT::ProcessTable table = KBT::ProcessTable::Read();
  for (pid_t f : family) {
    ASSERT_NE(table.Find(f), nullptr);
    EXPECT_TRUE(p.Holds(*table.Find(f), table)) << f;
  }
  EXPECT_FALSE(p.Holds(*table.Find(p.GuardianPid()), table));
  EXPECT_FALSE(p.Holds(*table.Find(getpid()), table));
  const pid_t guardian = p.GuardianPid();
  p.End();
  // End has waited for the guardian, which has reaped them all.
  for (size_t i = 0; i < family.size(); ++i)
    EXPECT_FALSE(KBT::ProcessTable::IsRunning(family[i], starts[i])) << family[i];
  EXPECT_TRUE(Gone(guardian));
  EXPECT_TRUE(p.WaitForEnd(0));
  // An owner that ends the lifeline itself keeps its folder.
  struct stat st {};
  EXPECT_EQ(lstat((owners + "/pipe").c_str(), &st), 0);
}

// The owner is a host process of its own, forked from the test, that starts
// the program and then waits for good; the test kills the host with SIGKILL.
struct DeathCase {
  const char* name;
  const char* script;  // writes the ids to watch to PIDS
  size_t watched;
  bool fromThread;  // started from a host thread that ends at once
};

const DeathCase kDeaths[] = {
    {"BlockedInAFifoOpen", "echo $$ >PIDS; exec 3<FIFO", 1, false},
    {"ComputingInALoop", "echo $$ >PIDS; while :; do :; done", 1, false},
    {"WithAChildInItsGroup", "sleep 77 & echo $$ $! >PIDS; while :; do :; done", 2, false},
    {"WithAFamily", kFamily, 5, false},
    {"StartedFromAThreadThatEnded", "sleep 77 & echo $$ $! >PIDS; wait", 2, true},
};

void PrintTo(const DeathCase& c, std::ostream* os) {
  *os << c.name;
}

class OwnerDeath : public testing::TestWithParam<DeathCase> {};

TEST_P(OwnerDeath, EndsTheProgramAndAllItStarted) {
  const DeathCase& c = GetParam();
  Scratch dir;
  const std::string pids = dir.File("pids"), fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string script = Replace(WithPids(c.script, pids), "FIFO", fifo);
  // The owner's pipe folder, which a dead owner cannot remove.
  const std::string owners = dir.File("owners");
  ASSERT_EQ(mkdir(owners.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((owners + "/a_In").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((owners + "/a_Out").c_str(), 0600), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t host = fork();
  if (host == 0) {
    close(ready[0]);
    pid_t guardian = -1;
    auto start = [&] {
      try {
        static GuardedProcess* kept = new GuardedProcess(Shell(script), kEnv, "", owners);
        guardian = kept->GuardianPid();
      } catch (...) {
        _exit(2);
      }
    };
    if (c.fromThread)
      std::thread(start).join();
    else
      start();
    if (write(ready[1], &guardian, sizeof guardian) != sizeof guardian) _exit(3);
    for (;;) pause();
  }
  close(ready[1]);
  pid_t guardian = -1;
  ASSERT_EQ(read(ready[0], &guardian, sizeof guardian), static_cast<ssize_t>(sizeof guardian));
  close(ready[0]);
  std::vector<pid_t> watched = WaitForPids(pids, c.watched);
  watched.push_back(guardian);
  KillAtEnd killAtEnd{watched};
  ASSERT_EQ(watched.size(), c.watched + 1);
  // Blocked or busy, and nothing ends it while the host lives.
  usleep(200000);
  for (pid_t w : watched) EXPECT_FALSE(Gone(w)) << w;
  ASSERT_EQ(kill(host, SIGKILL), 0);
  ASSERT_EQ(waitpid(host, nullptr, 0), host);
  for (pid_t w : watched) EXPECT_TRUE(GoneWithin(w, 5000)) << "process " << w << " runs on";
  // The guardian removes the folder once it has ended everything, and then
  // is gone itself.
  EXPECT_TRUE(GoneWithin(guardian, 5000));
  struct stat st {};
  EXPECT_NE(lstat(owners.c_str(), &st), 0) << "the owner's folder stays";
}

INSTANTIATE_TEST_SUITE_P(WhileTheProgramIs, OwnerDeath, testing::ValuesIn(kDeaths),
                         [](const testing::TestParamInfo<DeathCase>& info) {
                           return std::string(info.param.name);
                         });

// The guardian also ends everything when it is told to stop (SIGTERM), and
// the owner then sees the program's end.
TEST(GuardedProcess, SigtermToTheGuardianEndsTheProgram) {
  Scratch dir;
  const std::string pids = dir.File("pids");
  GuardedProcess p(Shell(WithPids(kFamily, pids)), kEnv, "");
  std::vector<pid_t> family = WaitForPids(pids, 5);
  KillAtEnd killAtEnd{family};
  ASSERT_EQ(family.size(), 5u);
  ASSERT_EQ(kill(p.GuardianPid(), SIGTERM), 0);
  for (pid_t f : family) EXPECT_TRUE(GoneWithin(f)) << f;
  EXPECT_TRUE(p.WaitForEnd(5000));
  EXPECT_FALSE(p.GroupIsOurs());
  p.End();
}

}  // namespace
