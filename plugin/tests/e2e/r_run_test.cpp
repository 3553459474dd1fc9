// Runs of the real R through the plug-in's shared library and the stand-in
// engine: the console protocol, the run's failures, safe mode, versions,
// the metadata-only pass and the full update, a cancel, and one round trip of
// records through R. After every test no R process, pipe folder or temp file
// of the run is left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "plugin/tests/tool_fixture.h"
#include "recordlib/record_info.h"

namespace {

using namespace plugin_test;
using KBT::RecordInfo;

const char16_t kLayout[] =
    u"<RecordInfo>\n"
    u"\t<Field name=\"id\" type=\"Int32\"/>\n"
    u"\t<Field name=\"name\" size=\"100\" type=\"V_WString\"/>\n"
    u"</RecordInfo>\n";

std::vector<uint8_t> Row(RecordInfo& layout, int id, const char16_t* name) {
  auto r = layout.CreateRecord();
  layout.GetField(0)->SetFromInt32(r.get(), id);
  layout.GetField(1)->SetFromString(r.get(), name);
  const KBT::RecordData* data = r->GetRecord();
  const uint8_t* bytes = KBT::RecordBytes(data);
  return std::vector<uint8_t>(bytes, bytes + r->TotalSize());
}

// Each test runs in a process of its own (one per test case); its R runs get
// a private TMPDIR, so that what a run leaves behind is seen.
class RRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/lib/R/bin/R", X_OK) != 0) GTEST_SKIP() << "R is not installed";
    setenv("TMPDIR", tmp_.path().c_str(), 1);
    setenv("R_LIBS", VORLENT_RLIB, 1);
    setenv("LANGUAGE", "en", 1);
    run_ = std::make_unique<ToolRun>();
  }
  void TearDown() override {
    if (!run_) return;
    const std::string engineTemp = run_->engine.TempFolder();
    EXPECT_EQ(Entries(engineTemp), std::set<std::string>()) << "the engine's temp folder";
    run_.reset();
    EXPECT_EQ(ChildProcesses(), std::vector<pid_t>()) << "no process of the run is left";
    EXPECT_EQ(Entries(tmp_.path()), std::set<std::string>()) << "no pipe folder is left";
  }

  ToolRun& run() { return *run_; }

  // A tool without inputs running the script; true when the run succeeded.
  bool RunScript(const std::string& script) {
    run().properties = ToolProperties(script);
    if (!run().Create()) return false;
    run().PushAllRecords();
    return run().Done();
  }

  TempFolder tmp_;
  std::unique_ptr<ToolRun> run_;
};

TEST_F(RRun, MessagesOfEveryTypeAndPriorityReachTheEngine) {
  ASSERT_TRUE(
      RunScript("VorlentMessage('info low')\n"
                "VorlentMessage('warn medium', msg.consts$WARNING, priority.consts$MEDIUM)\n"
                "VorlentMessage('error high flagged', msg.consts$ERROR, priority.consts$HIGH, 1)\n"
                "VorlentMessage('conversion', msg.consts$FIELD_CONVERSION_ERROR, 1)\n"
                "VorlentMessage('caf\u00e9 \u65e5\u672c')\n"
                "cat('plain line\\n')\n"
                "cat('Error-like line\\n')\n"
                "warning('watch out')\n"))
      << run().Transcript();
  auto has = [&](int status, const std::u16string& text) {
    for (const auto& t : run().Texts(status))
      if (t == text) return true;
    return false;
  };
  EXPECT_TRUE(has(1, u"info low")) << run().Transcript();
  EXPECT_TRUE(has(0x10000002, u"warn medium")) << run().Transcript();
  EXPECT_TRUE(has(0x70000003, u"error high flagged")) << run().Transcript();
  EXPECT_TRUE(has(5, u"conversion")) << run().Transcript();
  EXPECT_TRUE(has(1, u"caf\u00e9 \u65e5\u672c")) << "UTF-8 both ways\n" << run().Transcript();
  EXPECT_TRUE(has(1, u"plain line")) << run().Transcript();
  EXPECT_TRUE(has(3, u"Error-like line")) << run().Transcript();
  EXPECT_TRUE(has(2, u"watch out ")) << "the line after \"Warning message:\"\n"
                                     << run().Transcript();
  // R's version line comes first, the done message last.
  auto all = run().engine.Messages();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(Utf8(all.front().text).rfind("R version 4.", 0), 0u) << run().Transcript();
  EXPECT_EQ(all.back().status, 4);
  EXPECT_EQ(all.back().text, u"");
}

TEST_F(RRun, ProgressFromRIsTheSecondHalf) {
  ASSERT_TRUE(RunScript("VorlentProgress(0.25)\nVorlentProgress(1)\n")) << run().Transcript();
  bool quarter = false, whole = false;
  for (const auto& p : run().engine.Progress()) {
    quarter = quarter || p.fraction == 0.625;
    whole = whole || p.fraction == 1.0;
  }
  EXPECT_TRUE(quarter);
  EXPECT_TRUE(whole);
}

TEST_F(RRun, TheStopMarkerFailsTheRunWithItsText) {
  EXPECT_FALSE(RunScript("VorlentStop('no more \u00e9')\nSys.sleep(20)\n"));
  EXPECT_EQ(run().Texts(3), std::vector<std::u16string>{u"no more \u00e9"}) << run().Transcript();
}

TEST_F(RRun, AnRErrorFailsTheRunWithTheExitCode) {
  EXPECT_FALSE(RunScript("stop('broken on purpose')\n"));
  std::vector<std::u16string> errors = run().Texts(3);
  ASSERT_FALSE(errors.empty()) << run().Transcript();
  EXPECT_EQ(errors.back(), u"The R.exe exit code (1) indicated an error.") << run().Transcript();
  bool said = false;
  for (const auto& e : errors) said = said || e == u"Error: broken on purpose";
  EXPECT_TRUE(said) << run().Transcript();
}

TEST_F(RRun, ANonZeroExitCodeFailsTheRun) {
  EXPECT_FALSE(RunScript("q(status = 3)\n"));
  EXPECT_EQ(run().Texts(3),
            std::vector<std::u16string>{u"The R.exe exit code (3) indicated an error."})
      << run().Transcript();
}

TEST_F(RRun, ACancelDuringTheRunStopsR) {
  run().engine.CancelAfterProgress(2);
  EXPECT_FALSE(RunScript("Sys.sleep(60)\n"));
  EXPECT_EQ(run().Texts(3), std::vector<std::u16string>{u"User Canceled"}) << run().Transcript();
}

TEST_F(RRun, RMissingFailsTheToolBeforeAnyRun) {
  run_ = std::make_unique<ToolRun>("/nonexistent/R-home");
  run().properties = ToolProperties("cat('never')\n");
  EXPECT_FALSE(run().Create());
  EXPECT_EQ(run().Texts(3), std::vector<std::u16string>{
                                u"The R version \"4.2.2\" is not installed on this system."});
}

TEST_F(RRun, AnInputRoundTripsThroughR) {
  run().properties = ToolProperties(
      "d <- read.Vorlent('data')\n"
      "d$twice <- d$id * 2L\n"
      "write.Vorlent(d, 1)\n");
  ASSERT_TRUE(run().Create()) << run().Transcript();
  VorlentHost::Upstream& in = run().AddInput(u"data");
  VorlentHost::Downstream& out = run().AddOutput(u"Output1");
  ASSERT_EQ(in.Init(kLayout), 1) << run().Transcript();
  RecordInfo layout;
  layout.InitFromXml(KBT::MiniXmlParser::TagInfo(kLayout));
  EXPECT_EQ(in.Push(Row(layout, 1, u"one")), 1);
  EXPECT_EQ(in.Push(Row(layout, 2, u"caf\u00e9")), 1);
  EXPECT_EQ(in.Push(Row(layout, 3, u"\u65e5")), 1);
  in.Progress(1.0);
  in.Close();
  ASSERT_TRUE(run().Done()) << run().Transcript();
  ASSERT_EQ(out.RecordCount(), 3u) << run().Transcript();
  EXPECT_EQ(out.FieldText(0, 0), u"1");
  EXPECT_EQ(out.FieldText(1, 1), u"caf\u00e9");
  EXPECT_EQ(out.FieldText(2, 1), u"\u65e5");
  EXPECT_EQ(out.FieldText(2, 2), u"6");
  EXPECT_EQ(out.CloseCalls(), 1);
  EXPECT_EQ(out.FreeCalls(), 1);
  EXPECT_EQ(run().Texts(10).size(), 1u) << "the output's MetaInfo";
}

}  // namespace
