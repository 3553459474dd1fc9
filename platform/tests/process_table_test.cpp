// The process walk and table: what /proc/<pid>/stat says (whatever the
// command name holds), descent, the kill that reaches a tree that keeps
// forking, the bounded wait, and a process told from a later one with its id.
#include "platform/process_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "platform/tests/process_test_support.h"

namespace {

using KBT::ProcessEntry;
using KBT::ProcessTable;
using namespace proctest;

// Field 22 of a stat line, read the plain way.
uint64_t StartTimeField(const std::string& stat) {
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
  }
  return std::stoull(field);
}

void Reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

TEST(ProcessWalk, ReadsItsOwnEntry) {
  ProcessEntry e;
  ASSERT_TRUE(KBT::ReadProcessEntry(getpid(), &e));
  EXPECT_EQ(e.pid, getpid());
  EXPECT_EQ(e.parent, getppid());
  EXPECT_EQ(e.group, getpgrp());
  EXPECT_EQ(e.state, 'R');
  EXPECT_TRUE(e.IsLive());
  EXPECT_EQ(e.startTime, StartTimeField(ReadText("/proc/self/stat")));
  EXPECT_FALSE(KBT::ReadProcessEntry(0, &e));
  EXPECT_FALSE(KBT::ReadProcessEntry(-1, &e));
}

// A process that has been reaped has no entry: the lookup says there is none,
// which is not the same as an entry that cannot be read.
TEST(ProcessWalk, TellsAProcessThatIsGone) {
  ProcessEntry e;
  EXPECT_EQ(KBT::LookUpProcess(getpid(), &e), KBT::ProcessLookup::Found);
  EXPECT_EQ(e.pid, getpid());
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  Reap(child);
  ProcessEntry untouched;
  untouched.pid = 12345;
  EXPECT_EQ(KBT::LookUpProcess(child, &untouched), KBT::ProcessLookup::None);
  EXPECT_EQ(untouched.pid, 12345);
  EXPECT_EQ(KBT::LookUpProcess(0, &e), KBT::ProcessLookup::None);
  EXPECT_EQ(KBT::LookUpProcess(-1, &e), KBT::ProcessLookup::None);
}

// The command name is the program's file name, cut to 15 bytes: blanks and
// parentheses in it do not move the fields after it.
TEST(ProcessWalk, ACommandNameMayHoldBlanksAndParentheses) {
  Scratch dir;
  for (const char* name : {"plain", "a) b (c", ") )", "x y z", "((", "0123456789abcdef)"}) {
    const std::string program = dir.File(name);
    {
      std::ifstream from("/bin/sleep", std::ios::binary);
      std::ofstream to(program, std::ios::binary);
      to << from.rdbuf();
    }
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    const char* argv[] = {program.c_str(), "30", nullptr};
    pid_t pid = -1;
    ASSERT_EQ(
        posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Until it runs the program, its name is still the test's; then it sleeps.
    const std::string expected = "(" + std::string(name).substr(0, 15) + ") S ";
    for (int i = 0; i < 5000; ++i) {
      std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
      if (stat.find(expected) != std::string::npos) break;
      usleep(1000);
    }
    ProcessEntry e;
    ASSERT_TRUE(KBT::ReadProcessEntry(pid, &e)) << name;
    EXPECT_EQ(e.parent, getpid()) << name;
    EXPECT_EQ(e.group, getpgrp()) << name;
    EXPECT_EQ(e.state, 'S') << name;
    EXPECT_EQ(e.startTime, StartTimeField(ReadText("/proc/" + std::to_string(pid) + "/stat")))
        << name;
    kill(pid, SIGKILL);
    Reap(pid);
  }
}

TEST(ProcessWalk, ListsEveryProcessOnce) {
  KBT::ProcessWalk walk;
  std::vector<pid_t> seen;
  ProcessEntry e;
  while (walk.Next(&e)) seen.push_back(e.pid);
  EXPECT_FALSE(walk.Failed());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  EXPECT_TRUE(std::binary_search(seen.begin(), seen.end(), getpid()));
  EXPECT_TRUE(std::binary_search(seen.begin(), seen.end(), 1));
  // More than one getdents64 buffer's worth of names is the usual case.
  EXPECT_GT(seen.size(), 5u);
}

TEST(ProcessTable, AZombieIsNotLiveAndAReapedProcessIsGone) {
  const pid_t child = StartShell("exit 0");
  ASSERT_GT(child, 0);
  // Not reaped: a zombie.
  for (int i = 0; i < 5000 && ProcessTable::Read().Find(child)->IsLive(); ++i) usleep(1000);
  const ProcessTable table = ProcessTable::Read();
  ASSERT_NE(table.Find(child), nullptr);
  EXPECT_EQ(table.Find(child)->state, 'Z');
  EXPECT_EQ(table.LiveDescendantsOf(getpid()), std::vector<pid_t>());
  const uint64_t start = ProcessTable::StartTimeOf(child);
  EXPECT_GT(start, 0u);
  EXPECT_FALSE(ProcessTable::IsRunning(child, start));
  Reap(child);
  EXPECT_EQ(ProcessTable::Read().Find(child), nullptr);
  EXPECT_EQ(ProcessTable::StartTimeOf(child), 0u);
}

TEST(ProcessTable, IsRunningTellsAProcessFromALaterOneWithItsId) {
  const uint64_t start = ProcessTable::StartTimeOf(getpid());
  EXPECT_TRUE(ProcessTable::IsRunning(getpid(), start));
  EXPECT_FALSE(ProcessTable::IsRunning(getpid(), start + 1));
  EXPECT_FALSE(ProcessTable::IsRunning(getpid(), start - 1));
}

TEST(ProcessTable, FindsEveryGenerationOfDescendants) {
  Scratch dir;
  const std::string pids = dir.File("pids");
  const pid_t child = StartShell("sleep 60 & echo $! >>" + pids +
                                 "; sh -c 'sleep 60 & echo $$ $! >>" + pids + "; wait' & wait");
  ASSERT_GT(child, 0);
  std::vector<pid_t> all = WaitForPids(pids, 3);
  KillAtEnd killAtEnd{all};
  ASSERT_EQ(all.size(), 3u);
  all.push_back(child);
  const ProcessTable table = ProcessTable::Read();
  std::vector<pid_t> expected = all;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(table.LiveDescendantsOf(getpid()), expected);
  EXPECT_TRUE(table.DescendsFrom(all[2], child));    // the inner shell's sleep
  EXPECT_TRUE(table.DescendsFrom(all[2], all[1]));   // ... under the inner shell
  EXPECT_FALSE(table.DescendsFrom(all[0], all[1]));  // a sibling's child
  EXPECT_FALSE(table.DescendsFrom(child, child));    // not its own
  EXPECT_FALSE(table.DescendsFrom(getpid(), child));
  EXPECT_TRUE(table.DescendsFrom(getpid(), 1) || getpid() == 1);
  kill(child, SIGKILL);
  for (pid_t p : all) kill(p, SIGKILL);
  Reap(child);
}

// A tree that keeps starting processes: each reading kills what it finds,
// and what was started meanwhile (which becomes the test's child once its
// parent is gone, the test being their subreaper) goes in the next one.
TEST(ProcessTable, KillUntilNoneLeftEndsATreeThatKeepsForking) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t self = getpid();
  std::vector<pid_t> roots;
  KillAtEnd killAtEnd{roots};
  for (int i = 0; i < 3; ++i)
    roots.push_back(StartShell("while :; do sleep 60 & sh -c 'sleep 60 & sleep 60' & done"));
  // Let them grow.
  for (int i = 0; i < 2000 && ProcessTable::Read().LiveDescendantsOf(self).size() < 30; ++i)
    usleep(1000);
  EXPECT_GE(ProcessTable::Read().LiveDescendantsOf(self).size(), 30u);
  EXPECT_TRUE(ProcessTable::KillUntilNoneLeft([self](const ProcessEntry& e, const ProcessTable& t) {
    return t.DescendsFrom(e.pid, self);
  }));
  EXPECT_EQ(ProcessTable::Read().LiveDescendantsOf(self), std::vector<pid_t>());
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
}

TEST(ProcessTable, WaitUntilNoneLeftIsBounded) {
  const struct {
    const char* script;
    uint32_t timeoutMs;
    bool gone;
  } cases[] = {
      {"sleep 0.2", 10000, true},
      {"exec sleep 60", 50, false},
      {"exec sleep 60", 0, false},
  };
  for (const auto& c : cases) {
    const pid_t child = StartShell(c.script);
    ASSERT_GT(child, 0);
    std::vector<pid_t> pids{child};
    KillAtEnd killAtEnd{pids};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ProcessTable::WaitUntilNoneLeft(
                  [child](const ProcessEntry& e, const ProcessTable&) { return e.pid == child; },
                  c.timeoutMs),
              c.gone)
        << c.script;
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(c.timeoutMs + 2000))
        << c.script;
    kill(child, SIGKILL);
    Reap(child);
  }
}

}  // namespace
