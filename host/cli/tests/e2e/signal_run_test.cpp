// Signals during runs of the command over the real plug-in and R: each one
// ends the run with 128 + its number and leaves no R, no temp or pipe folder
// and no hidden output behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "../signalled_run.h"

namespace {

using cli_test::RunProgram;
using cli_test::ScratchFolder;
using cli_test::WriteFile;

// One way to interrupt a run. The signal is sent once the command has printed the text in shows,
// so that text must be one the run surely prints.
struct Case {
  const char* name;
  int signal;
  const char* shows;  // the moment: what the command prints then
  int times;
};

// "Info: at work" comes from the script, so R is already in its loop; the progress line comes
// while input is read. The double signals check that a second one does not cut the cleaning up
// short.
const Case kCases[] = {
    {"TermInAnEndlessScript", SIGTERM, "Info: at work", 1},
    {"HupWhileRecordsArrive", SIGHUP, "Progress: 10%", 1},
    {"IntTwiceInARow", SIGINT, "Info: at work", 2},
    {"TermTwiceInARow", SIGTERM, "Info: at work", 2},
};

class SignalRun : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    auto version = RunProgram({"Rscript", "-e", "cat(format(getRversion()))"}, 60);
    ASSERT_EQ(version.status, 0) << version.err;
    WriteFile(settings_.File("RPluginSettings.ini"),
              "[Settings]\nRVersion=" + version.out + "\nRExePath=" VORLENT_R_HOME "\n");
    std::string rows = "id,name\n";
    for (int i = 0; i < 200000; ++i) rows += std::to_string(i) + ",some text\n";
    WriteFile(work_.File("in.csv"), rows);
    // The script never ends by itself, so the run cannot finish before the signal comes.
    WriteFile(work_.File("tool.R"), "cat('at work\\n')\nrepeat {}\n");
  }

  ScratchFolder settings_, work_, tmp_;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

TEST_P(SignalRun, EndsTheRunAndLeavesNothing) {
  const Case& c = GetParam();
  cli_test::SignalledRun r = cli_test::RunAndSignal(
      {VORLENT_RUN, "--plugin", VORLENT_PLUGIN_LIBRARY, "--settings", settings_.Path(), "-s",
       work_.File("tool.R"), "-i", work_.File("in.csv"), "-o", "1=" + work_.File("out.csv")},
      tmp_.Path(), c.shows, std::vector<int>(static_cast<size_t>(c.times), c.signal), 240);
  // Without the signal, the checks below would say nothing about it.
  ASSERT_TRUE(r.signalled) << r.out << r.err;
  // For example, SIGTERM is 15 and gives 143, and SIGINT is 2 and gives 130, sent once or twice.
  EXPECT_EQ(r.status, 128 + c.signal) << r.out << r.err;
  EXPECT_EQ(r.left, std::vector<pid_t>()) << "processes of the run";
  EXPECT_EQ(cli_test::FolderEntries(tmp_.Path()), std::vector<std::string>())
      << RunProgram({"find", tmp_.Path()}).out;
  // Sorted so that the order of the folder's listing does not matter. Only the two files from
  // SetUp may remain, so out.csv must be absent too.
  std::vector<std::string> files = cli_test::FolderEntries(work_.Path());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"in.csv", "tool.R"})) << "hidden outputs";
}

INSTANTIATE_TEST_SUITE_P(WithR, SignalRun, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
