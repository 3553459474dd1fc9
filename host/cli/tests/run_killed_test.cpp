// The command killed with SIGKILL during a run over the real plug-in, with a
// shell stand-in in place of R (started as R would be: it opens its console
// and its script, then does what its body says): R and everything it
// started end within seconds, blocked or busy, in its group or in a session
// of its own; the folders and the hidden output the dead run left are taken
// back by the next run, and a live run's are not.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "killed_run.h"

namespace {

using cli_test::FolderEntries;
using cli_test::Gone;
using cli_test::GoneWithin;
using cli_test::ReadFile;
using cli_test::Replace;
using cli_test::RunProgram;
using cli_test::ScratchFolder;
using cli_test::WriteFile;

const char kStandInHead[] =
    "#!/bin/bash\n"
    "console=\"${@: -1}\"\n"
    "script=\"${@: -2:1}\"\n"
    "exec 3>\"$console\"\n"
    "exec 4<\"$script\"\n"
    "cat <&4 >/dev/null\n"
    "echo 'at work' >&3\n";

struct Case {
  const char* name;
  const char* body;  // writes the ids to watch to PIDS, on one line
  size_t watched;
};

const Case kCases[] = {
    {"BlockedInAFifoOpen", "echo $$ >PIDS; exec 5<FIFO\n", 1},
    {"ComputingInALoop", "echo $$ >PIDS; while :; do :; done\n", 1},
    {"WithChildrenInAndOutOfItsSession",
     "sleep 77 & a=$!; setsid sh -c 'exec sleep 78' & b=$!; echo $$ $a $b >PIDS; "
     "while :; do :; done\n",
     3},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class RunKilled : public testing::Test {
 protected:
  // A fake R home whose bin/R is the stand-in with the body.
  void MakeR(const std::string& body) {
    mkdir(home_.File("bin").c_str(), 0700);
    WriteFile(home_.File("bin/R"), kStandInHead + body);
    chmod(home_.File("bin/R").c_str(), 0700);
    WriteFile(settings_.File("RPluginSettings.ini"),
              "RVersion=4.2.2\nRExePath=" + home_.Path() + "\n");
    WriteFile(work_.File("tool.R"), "the script\n");
  }

  std::vector<std::string> Command() const {
    return {VORLENT_RUN,
            "--plugin",
            VORLENT_PLUGIN_LIBRARY,
            "--settings",
            settings_.Path(),
            "-s",
            work_.File("tool.R"),
            "-o",
            "1=" + work_.File("out.csv")};
  }

  ScratchFolder home_, settings_, work_, tmp_, marks_;
  const std::string pids_ = marks_.File("pids");
  const std::string fifo_ = marks_.File("fifo");
};

class RunKilledAt : public RunKilled, public testing::WithParamInterface<Case> {};

TEST_P(RunKilledAt, LeavesNoProcessAndTheNextRunTakesBackItsFiles) {
  const Case& c = GetParam();
  ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
  MakeR(Replace(Replace(c.body, "PIDS", pids_), "FIFO", fifo_));
  const std::vector<pid_t> watched =
      cli_test::RunAndKill(Command(), tmp_.Path(), pids_, c.watched).watched;
  ASSERT_FALSE(watched.empty()) << "the moment never came";
  // The stand-in's parent is the guardian.
  EXPECT_EQ(watched.size(), c.watched + 1);
  for (pid_t p : watched) EXPECT_TRUE(GoneWithin(p, 5000)) << "process " << p << " runs on";
  for (pid_t p : watched)
    if (!Gone(p)) kill(p, SIGKILL);

  // What a SIGKILL leaves: the run's private folder (with the pipe folder),
  // the engine's folder, the hidden output.
  std::vector<std::string> left = FolderEntries(tmp_.Path());
  EXPECT_EQ(std::count_if(left.begin(), left.end(),
                          [](const std::string& n) { return n.rfind("vorlent-run-", 0) == 0; }),
            1);
  EXPECT_EQ(std::count_if(left.begin(), left.end(),
                          [](const std::string& n) { return n.rfind("vorlent-engine-", 0) == 0; }),
            1);
  EXPECT_EQ(FolderEntries(work_.Path()).size(), 2u) << "tool.R and the hidden output";

  // The next run takes it all back, however it ends itself.
  cli_test::ProgramResult next =
      RunProgram({VORLENT_RUN, "--plugin", "/nonexistent/plugin.so", "-s", work_.File("tool.R")},
                 60, {"TMPDIR=" + tmp_.Path()});
  EXPECT_EQ(next.status, 1) << next.err;
  EXPECT_EQ(FolderEntries(tmp_.Path()), std::vector<std::string>())
      << RunProgram({"find", tmp_.Path()}).out;
  EXPECT_EQ(FolderEntries(work_.Path()), std::vector<std::string>{"tool.R"});
}

INSTANTIATE_TEST_SUITE_P(WhileR, RunKilledAt, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// A run that starts while another runs leaves the other's folders alone.
TEST_F(RunKilled, ALiveRunsFilesAreNotTakenBack) {
  MakeR(Replace("echo $$ >PIDS; while :; do :; done\n", "PIDS", pids_));
  cli_test::ProgramResult first;
  std::atomic<pid_t> command{-1};
  std::thread running([&] {
    first = RunProgram(Command(), 120, {"TMPDIR=" + tmp_.Path()},
                       [&](pid_t pid, const cli_test::ProgramResult&) { command = pid; });
  });
  struct EndFirst {  // whatever happens, the first run ends
    std::atomic<pid_t>& command;
    std::thread& running;
    ~EndFirst() {
      if (running.joinable()) {
        if (command > 0) kill(command, SIGTERM);
        running.join();
      }
    }
  } endFirst{command, running};
  std::vector<pid_t> r;
  for (int i = 0; i < 20000 && r.empty(); ++i) {
    r = cli_test::PidsIn(pids_);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(r.size(), 1u);
  std::vector<std::string> before = FolderEntries(tmp_.Path());
  std::sort(before.begin(), before.end());
  cli_test::ProgramResult second =
      RunProgram({VORLENT_RUN, "--plugin", "/nonexistent/plugin.so", "-s", work_.File("tool.R")},
                 60, {"TMPDIR=" + tmp_.Path()});
  EXPECT_EQ(second.status, 1) << second.err;
  std::vector<std::string> after = FolderEntries(tmp_.Path());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  EXPECT_FALSE(Gone(r[0])) << "the first run's R";
  // The first run ends as a cancelled one does, and cleans up after itself.
  ASSERT_GT(command.load(), 0);
  kill(command, SIGTERM);
  running.join();
  EXPECT_EQ(first.status, 128 + SIGTERM) << first.err;
  EXPECT_EQ(FolderEntries(tmp_.Path()), std::vector<std::string>());
}

}  // namespace
