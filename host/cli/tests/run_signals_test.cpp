// Ctrl-C, SIGTERM and SIGHUP during a run of the command over the real
// plug-in, with a shell stand-in in place of R (started as R would be: it
// opens its console, then its script, then does what its body says). At any
// moment, once or twice, each signal ends the run with 128 + its number,
// leaves no process of the run, no temp or pipe folder and no hidden output;
// so does a stdout or stderr that is closed while the run goes on.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "signalled_run.h"

namespace {

using cli_test::ScratchFolder;
using cli_test::WriteFile;

// Reads the script and every input, says it is at work, then spins for good.
const char kEndlessR[] =
    "#!/bin/bash\n"
    "console=\"${@: -1}\"\n"
    "script=\"${@: -2:1}\"\n"
    "args=\"${@: -3:1}\"\n"
    "exec 3>\"$console\"\n"
    "exec 4<\"$script\"\n"
    "cat <&4 >/dev/null\n"
    "for p in $(echo \"$args\" | grep -o \"='[^']*'\" | tr -d \"'=\"); do cat \"$p\" >/dev/null; "
    "done\n"
    "echo 'at work' >&3\n"
    "while :; do :; done\n";

struct Moment {
  const char* name;
  const char* shows;  // what the command prints then; empty: it has made its private folder
  int times;
};

const Moment kMoments[] = {
    {"AtStart", "", 1},
    {"WhileRecordsArrive", "Progress: 10%", 1},
    {"InAnEndlessScript", "Info: at work", 1},
    {"TwiceInARow", "Info: at work", 2},
};

struct Case {
  int signal;
  Moment moment;
};

std::string NameOf(const Case& c) {
  const char* s = c.signal == SIGTERM ? "Term" : c.signal == SIGHUP ? "Hup" : "Int";
  return std::string(s) + c.moment.name;
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return NameOf(info.param);
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << NameOf(c);
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (int s : {SIGTERM, SIGHUP, SIGINT})
    for (const Moment& m : kMoments) cases.push_back({s, m});
  return cases;
}

class RunSignals : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    mkdir(home_.File("bin").c_str(), 0700);
    WriteFile(home_.File("bin/R"), kEndlessR);
    chmod(home_.File("bin/R").c_str(), 0700);
    WriteFile(settings_.File("RPluginSettings.ini"),
              "RVersion=4.2.2\nRExePath=" + home_.Path() + "\n");
    std::string rows = "id,name\n";
    for (int i = 0; i < 200000; ++i) rows += std::to_string(i) + ",some text\n";
    WriteFile(work_.File("in.csv"), rows);
    WriteFile(work_.File("tool.R"), "the script\n");
  }

  ScratchFolder home_, settings_, work_, tmp_;
};

TEST_P(RunSignals, EndTheRunAndLeaveNothing) {
  const Case& c = GetParam();
  std::vector<int> signals(static_cast<size_t>(c.moment.times), c.signal);
  cli_test::SignalledRun r = cli_test::RunAndSignal(
      {VORLENT_RUN, "--plugin", VORLENT_PLUGIN_LIBRARY, "--settings", settings_.Path(), "-s",
       work_.File("tool.R"), "-i", work_.File("in.csv"), "-o", "1=" + work_.File("out.csv"), "-o",
       "2=" + work_.File("page.html")},
      tmp_.Path(), c.moment.shows, signals);
  ASSERT_TRUE(r.signalled) << r.out << r.err;
  EXPECT_EQ(r.status, 128 + c.signal) << r.out << r.err;
  EXPECT_NE(r.err.find(c.moment.times == 1 ? "The run was cancelled"
                                           : "A second signal stopped the run at once"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.left, std::vector<pid_t>()) << "processes of the run";
  EXPECT_EQ(cli_test::FolderEntries(tmp_.Path()), std::vector<std::string>())
      << "temp and pipe folders:\n"
      << cli_test::RunProgram({"find", tmp_.Path()}).out;
  std::vector<std::string> files = cli_test::FolderEntries(work_.Path());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"in.csv", "tool.R"})) << "hidden outputs";
}

INSTANTIATE_TEST_SUITE_P(EverySignal, RunSignals, testing::ValuesIn(AllCases()), CaseName);

// Before the tool starts, the command waits on what it reads: a script or an
// input that is a FIFO or pipe (opened, then copied whole), and R RHOME when
// it finds R on the PATH. The first signal ends each of these waits: the run is
// cancelled, with 128 + the signal, and leaves nothing.
enum class Phase { FifoWithoutWriter, SlowPipe, HangingRHome, ScriptFifoWithoutWriter };

struct PhaseCase {
  Phase phase;
  int signal;
};

std::string PhaseName(const testing::TestParamInfo<PhaseCase>& info) {
  const char* phase = info.param.phase == Phase::FifoWithoutWriter ? "FifoWithoutWriter"
                      : info.param.phase == Phase::SlowPipe        ? "SlowPipe"
                      : info.param.phase == Phase::HangingRHome    ? "HangingRHome"
                                                                   : "ScriptFifoWithoutWriter";
  return std::string(info.param.signal == SIGTERM ? "Term" : "Int") + phase;
}

void PrintTo(const PhaseCase& c, std::ostream* os) {
  *os << PhaseName(testing::TestParamInfo<PhaseCase>(c, 0));
}

std::vector<PhaseCase> AllPhases() {
  std::vector<PhaseCase> cases;
  for (int s : {SIGINT, SIGTERM})
    for (Phase p : {Phase::FifoWithoutWriter, Phase::SlowPipe, Phase::HangingRHome,
                    Phase::ScriptFifoWithoutWriter})
      cases.push_back({p, s});
  return cases;
}

class FirstSignal : public testing::TestWithParam<PhaseCase> {
 protected:
  ScratchFolder work_, tmp_;
};

TEST_P(FirstSignal, CancelsWhileTheRunOpensWhatItReads) {
  const PhaseCase& c = GetParam();
  WriteFile(work_.File("tool.R"), "the script\n");
  WriteFile(work_.File("RPluginSettings.ini"), "RVersion=4.2.2\nRExePath=/nonexistent\n");
  std::vector<std::string> args = {
      VORLENT_RUN,          "--plugin", VORLENT_PLUGIN_LIBRARY,      "-s",
      work_.File("tool.R"), "-o",       "1=" + work_.File("out.csv")};
  std::vector<std::string> env;
  pid_t writer = -1;
  const std::string fifo = work_.File("in.csv");
  if (c.phase == Phase::HangingRHome) {
    // An R on the PATH that never answers.
    mkdir(work_.File("bin").c_str(), 0700);
    WriteFile(work_.File("bin/R"), "#!/bin/sh\nsleep 300\n");
    chmod(work_.File("bin/R").c_str(), 0700);
    const char* path = std::getenv("PATH");
    env = {"PATH=" + work_.File("bin") + ":" + (path ? path : "/usr/bin:/bin"),
           "VORLENT_SETTINGS="};
  } else if (c.phase == Phase::ScriptFifoWithoutWriter) {
    // The script itself is a FIFO that no one writes.
    const std::string script = work_.File("script.R");
    ASSERT_EQ(mkfifo(script.c_str(), 0600), 0);
    args[4] = script;
    args.insert(args.end(), {"--settings", work_.Path()});
  } else {
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    args.insert(args.end(), {"--settings", work_.Path(), "-i", fifo});
  }
  if (c.phase == Phase::SlowPipe) {
    // A writer that never ends; it goes once the command closes the FIFO.
    const std::string body =
        "echo id,name; while :; do echo 1,x || exit; sleep 0.05; done > '" + fifo + "'";
    const char* argv[] = {"sh", "-c", body.c_str(), nullptr};
    ASSERT_EQ(posix_spawnp(&writer, "sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  }
  cli_test::SignalledRun r =
      cli_test::RunAndSignal(args, tmp_.Path(), "", {c.signal}, 60, 300, env);
  if (writer > 0) {
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
  }
  ASSERT_TRUE(r.signalled) << r.out << r.err;
  EXPECT_EQ(r.status, 128 + c.signal) << r.out << r.err;
  EXPECT_NE(r.err.find("The run was cancelled"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("did not name R's home"), std::string::npos) << r.err;
  EXPECT_EQ(r.left, std::vector<pid_t>()) << "processes of the run";
  EXPECT_EQ(cli_test::FolderEntries(tmp_.Path()), std::vector<std::string>())
      << cli_test::RunProgram({"find", tmp_.Path()}).out;
  EXPECT_FALSE(cli_test::Exists(work_.File("out.csv")));
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, FirstSignal, testing::ValuesIn(AllPhases()), PhaseName);

// A stdout or stderr whose reader went away is a cancel: the run cleans up
// and ends with 141 (128 + SIGPIPE), as a program that SIGPIPE ends would,
// but leaves nothing behind; stderr's reader may go before anything is
// written there.
struct StreamCase {
  const char* name;
  const char* redirect;  // what follows the command in the shell
  const char* shows;     // the moment; empty: none
};

const StreamCase kStreams[] = {
    {"StdoutIntoHead", "2>&1 | head -3", "Info: at work"},
    {"StderrIntoTrue", "2>&1 >/dev/null | true", ""},
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.name;
}

class ClosedStream : public testing::TestWithParam<StreamCase> {
 protected:
  void SetUp() override {
    mkdir(home_.File("bin").c_str(), 0700);
    // As the endless R above, printing a line every hundredth of a second.
    std::string r = kEndlessR;
    r.replace(r.find("while :; do :; done"), std::string::npos,
              "while :; do echo 'at work' >&3; sleep 0.01; done\n");
    WriteFile(home_.File("bin/R"), r);
    chmod(home_.File("bin/R").c_str(), 0700);
    WriteFile(settings_.File("RPluginSettings.ini"),
              "RVersion=4.2.2\nRExePath=" + home_.Path() + "\n");
    WriteFile(work_.File("in.csv"), "id,name\n1,x\n");
    WriteFile(work_.File("tool.R"), "the script\n");
  }

  ScratchFolder home_, settings_, work_, tmp_;
};

TEST_P(ClosedStream, CancelsTheRunAndLeavesNothing) {
  const StreamCase& c = GetParam();
  const std::string command =
      std::string("'") + VORLENT_RUN + "' --plugin '" + VORLENT_PLUGIN_LIBRARY + "' --settings '" +
      settings_.Path() + "' -s '" + work_.File("tool.R") + "' -i '" + work_.File("in.csv") +
      "' -o '1=" + work_.File("out.csv") + "' " + c.redirect + "; exit ${PIPESTATUS[0]}";
  cli_test::SignalledRun r =
      cli_test::RunAndSignal({"bash", "-c", command}, tmp_.Path(), c.shows, {}, 60);
  // A stream closed from the start may end the run before its folder is seen.
  if (*c.shows) {
    ASSERT_TRUE(r.signalled) << r.out << r.err;
  }
  EXPECT_EQ(r.status, 128 + SIGPIPE) << r.out << r.err;
  EXPECT_EQ(r.left, std::vector<pid_t>()) << "processes of the run";
  EXPECT_EQ(cli_test::FolderEntries(tmp_.Path()), std::vector<std::string>())
      << cli_test::RunProgram({"find", tmp_.Path()}).out;
  std::vector<std::string> files = cli_test::FolderEntries(work_.Path());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"in.csv", "tool.R"})) << "hidden outputs";
}

INSTANTIATE_TEST_SUITE_P(EveryStream, ClosedStream, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
