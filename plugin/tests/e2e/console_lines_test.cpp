// Markers among what a script prints, through the real R and the plug-in:
// every marker reaches the plug-in as a line of its own and in its place,
// whatever the script printed before it (a line left open, a data frame, text
// on stderr) and whatever sink() or capture.output() does to R's output. No
// marker text shows as a message, no empty message appears, and a stop ends
// the run as a failure.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plugin/tests/run_fixture.h"

namespace {

using namespace plugin_test;

struct Case {
  const char* name;
  const char* script;
  bool succeeds;
  // Statuses 1 to 3 in order, R's version line left out.
  std::vector<std::pair<int, std::u16string>> messages;
  size_t records;        // on Output1
  size_t images;         // records on Output2
  double progress = -1;  // a progress the engine must get; -1: none asked for
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

const Case kCases[] = {
    {"StopAfterAnOpenLine",
     "cat('checking... ')\nVorlentStop('bad input')\nwrite.Vorlent(data.frame(x = 1:3), 1)\n",
     false,
     {{1, u"checking... "}, {3, u"bad input"}},
     0,
     0},
    {"ErrorMessageAfterAnOpenLine",
     "cat('a ')\nVorlentMessage('bad row', type = 3)\ncat('b\\n')\n",
     true,
     {{1, u"a "}, {3, u"bad row"}, {1, u"b"}},
     0,
     0},
    {"ProgressAfterAnOpenLine",
     "cat('half ')\nVorlentProgress(0.5)\ncat('way\\n')\n",
     true,
     {{1, u"half "}, {1, u"way"}},
     0,
     0,
     0.75},
    {"WriteAfterAnOpenLine",
     "d <- data.frame(x = 1:3)\ncat('rows:', nrow(d))\nwrite.Vorlent(d, 1)\n",
     true,
     {{1, u"rows: 3"}},
     3,
     0},
    {"GraphAfterAnOpenLine",
     "cat('plotting ')\npng(VorlentReportOutput)\nplot(1:3)\ninvisible(dev.off())\n",
     true,
     {{1, u"plotting "}},
     0,
     1},
    {"StopUnderASink",
     "sink(tempfile())\ncat('hidden\\n')\nVorlentStop('bad input')\nSys.sleep(20)\n",
     false,
     {{3, u"bad input"}},
     0,
     0},
    {"WriteUnderASink",
     "sink(tempfile())\nwrite.Vorlent(data.frame(x = 1:2), 1)\nsink()\ncat('after\\n')\n",
     true,
     {{1, u"after"}},
     2,
     0},
    {"WriteInsideCaptureOutput",
     "out <- capture.output(write.Vorlent(data.frame(x = 1:2), 1))\n"
     "cat(length(out), 'lines\\n')\n",
     true,
     {{1, u"0 lines"}},
     2,
     0},
    {"MarkerAfterADataFrame",
     "print(data.frame(a = 1:2))\nVorlentMessage('next')\n",
     true,
     {{1, u"  a"}, {1, u"1 1"}, {1, u"2 2"}, {1, u"next"}},
     0,
     0},
    {"MarkerAfterAnOpenLineOnStderr",
     "message('to stderr ', appendLF = FALSE)\nVorlentMessage('careful', type = 2)\n",
     true,
     {{1, u"to stderr "}, {2, u"careful"}},
     0,
     0},
    {"ScriptEndingOnAnOpenLine", "cat('done')\n", true, {{1, u"done"}}, 0, 0},
    // A stop whose line the plug-in never reads (the markers sent through
    // R's console, and that into a sink) still fails the run: R ends with
    // its error's status.
    {"StopThePlugInNeverSaw",
     "options(Vorlent.markersToConsole = TRUE)\nsink(tempfile())\nVorlentStop('bad input')\n"
     "write.Vorlent(data.frame(x = 1:3), 1)\n",
     false,
     {{3, u"Error: bad input"},
      {3, u"Execution halted"},
      {3, u"The R.exe exit code (1) indicated an error."}},
     0,
     0},
};

class ConsoleLines : public RunFixture, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    if (access("/usr/lib/R/bin/R", X_OK) != 0) GTEST_SKIP() << "R is not installed";
    RunFixture::SetUp();
    setenv("R_LIBS", VORLENT_RLIB, 1);
    setenv("LANGUAGE", "en", 1);
    run_ = std::make_unique<ToolRun>();
  }
};

TEST_P(ConsoleLines, EveryMarkerIsALineOfItsOwnInItsPlace) {
  const Case& c = GetParam();
  ToolRun& run = *run_;
  run.properties = ToolProperties(c.script);
  ASSERT_TRUE(run.Create()) << run.Transcript();
  VorlentHost::Downstream& data = run.AddOutput(u"Output1");
  VorlentHost::Downstream& graphs = run.AddOutput(u"Output2");
  run.PushAllRecords();
  EXPECT_EQ(run.Done(), c.succeeds) << run.Transcript();

  std::vector<std::pair<int, std::u16string>> got;
  bool versionLine = true;
  for (const auto& m : run.engine.Messages()) {
    const int kind = m.status & 0x0FFFFFFF;
    if (kind < 1 || kind > 3) continue;
    EXPECT_FALSE(m.text.empty()) << "no empty message\n" << run.Transcript();
    EXPECT_EQ(Utf8(m.text).find("__Vorlent"), std::string::npos) << "no marker text as a message\n"
                                                                 << run.Transcript();
    if (versionLine) {
      versionLine = false;
      EXPECT_EQ(Utf8(m.text).rfind("R version 4.", 0), 0u) << run.Transcript();
      continue;
    }
    got.emplace_back(m.status, m.text);
  }
  EXPECT_EQ(got, c.messages) << run.Transcript();
  EXPECT_EQ(data.RecordCount(), c.records) << run.Transcript();
  EXPECT_EQ(graphs.RecordCount(), c.images) << run.Transcript();
  if (c.progress >= 0) {
    bool reached = false;
    for (const auto& p : run.engine.Progress()) reached = reached || p.fraction == c.progress;
    EXPECT_TRUE(reached) << "R's progress reaches the engine";
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, ConsoleLines, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
