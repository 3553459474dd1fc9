// Ctrl-C, SIGTERM and SIGHUP during a run of the command over the real
// plug-in, with a shell stand-in in place of R (started as R would be: it
// opens its console, then its script, then does what its body says). At any
// moment, once or twice, each signal ends the run with 128 + its number,
// leaves no process of the run, no temp or pipe folder and no hidden output.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
