// Runs of the real R through the plug-in's shared library and the stand-in
// engine: the console protocol, the run's failures, safe mode, versions,
// the metadata-only pass and the full update, a cancel, and one round trip of
// records through R. After every test no R process, pipe folder or temp file
// of the run is left.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/tests/run_fixture.h"
#include "recordlib/record_info.h"

namespace {

using namespace plugin_test;
using KBT::RecordInfo;

// The one input layout these tests use. Row fills its fields by position, id at 0 and name at 1,
// so a change of order here has to be made there too, and in the checks that pick fields by index.
const char16_t kLayout[] =
    u"<RecordInfo>\n"
    u"\t<Field name=\"id\" type=\"Int32\"/>\n"
    u"\t<Field name=\"name\" size=\"100\" type=\"V_WString\"/>\n"
    u"</RecordInfo>\n";

// Builds the bytes an upstream tool hands over for one record. The vector is a copy because the
// record is released when r goes out of scope, and the size is asked of the filled record because
// the name makes its length vary.
std::vector<uint8_t> Row(RecordInfo& layout, int id, const char16_t* name) {
  auto r = layout.CreateRecord();
  layout.GetField(0)->SetFromInt32(r.get(), id);
  layout.GetField(1)->SetFromString(r.get(), name);
  const KBT::RecordData* data = r->GetRecord();
  const uint8_t* bytes = KBT::RecordBytes(data);
  return std::vector<uint8_t>(bytes, bytes + r->TotalSize());
}

// Each test runs in a process of its own (one per test case), its R runs
// with a private TMPDIR.
class RRun : public RunFixture {
 protected:
  void SetUp() override {
    // Skipping returns before run_ is made; googletest then leaves out the test body, so no test
    // meets a null run_.
    if (access("/usr/lib/R/bin/R", X_OK) != 0) GTEST_SKIP() << "R is not installed";
    RunFixture::SetUp();
    setenv("R_LIBS", VORLENT_RLIB, 1);
    // The checks compare R's own words, such as "Error: broken on purpose", so its messages have
    // to be in English.
    setenv("LANGUAGE", "en", 1);
    run_ = std::make_unique<ToolRun>();
  }

  ToolRun& run() { return *run_; }

  // A tool without inputs running the script; true when the run succeeded.
  bool RunScript(const std::string& script) {
    // A false result can come from Create or from the end of the run. Tests that have to tell
    // these apart, or that attach inputs and outputs, take the steps themselves, with the outputs
    // added between Create and PushAllRecords.
    run().properties = ToolProperties(script);
    if (!run().Create()) return false;
    run().PushAllRecords();
    return run().Done();
  }
};

TEST_F(RRun, MessagesOfEveryTypeAndPriorityReachTheEngine) {
  // The accented and Japanese characters go into the script as they are, while the doubled
  // backslash leaves the newline escape for R to interpret.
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
  // The status joins the type and the priority in one number: a warning is 2 and medium priority
  // adds 0x10000000.
  EXPECT_TRUE(has(0x10000002, u"warn medium")) << run().Transcript();
  // High priority and the trailing 1 together put 0x70000000 on top of the error type 3, so a lost
  // flag would show here as a different status.
  EXPECT_TRUE(has(0x70000003, u"error high flagged")) << run().Transcript();
  // A plain 1 in the priority place leaves the type 5 without high bits.
  EXPECT_TRUE(has(5, u"conversion")) << run().Transcript();
  EXPECT_TRUE(has(1, u"caf\u00e9 \u65e5\u672c")) << "UTF-8 both ways\n" << run().Transcript();
  EXPECT_TRUE(has(1, u"plain line")) << run().Transcript();
  // Printed text is sorted by how the line begins: this one arrives as an error although the
  // script succeeds, so an error message alone does not fail the run.
  EXPECT_TRUE(has(3, u"Error-like line")) << run().Transcript();
  // R itself prints the space after the text of a warning, and the line is passed on untrimmed.
  EXPECT_TRUE(has(2, u"watch out ")) << "the line after \"Warning message:\"\n"
                                     << run().Transcript();
  // R's version line comes first, the done message last.
  auto all = run().engine.Messages();
  // Calling front or back on an empty vector is undefined, so the test has to stop here if nothing
  // arrived.
  ASSERT_FALSE(all.empty());
  // Searching backwards from position 0 can match at the very start and nowhere else, which makes
  // this a prefix test that accepts any 4.x release.
  EXPECT_EQ(Utf8(all.front().text).rfind("R version 4.", 0), 0u) << run().Transcript();
  EXPECT_EQ(all.back().status, 4);
  EXPECT_EQ(all.back().text, u"");
}

TEST_F(RRun, ProgressFromRIsTheSecondHalf) {
  ASSERT_TRUE(RunScript("VorlentProgress(0.25)\nVorlentProgress(1)\n")) << run().Transcript();
  bool quarter = false, whole = false;
  for (const auto& p : run().engine.Progress()) {
    // R's share is mapped to 0.5 + f / 2: 0.25 becomes 0.625 and 1 becomes 1.0. These values are
    // exact in binary, so comparing with == works. The run may report progress of its own as well,
    // hence the search instead of a comparison of whole lists.
    quarter = quarter || p.fraction == 0.625;
    whole = whole || p.fraction == 1.0;
  }
  EXPECT_TRUE(quarter);
  EXPECT_TRUE(whole);
}

TEST_F(RRun, TheStopMarkerFailsTheRunWithItsText) {
  // R is still asleep for twenty seconds after the marker, so the failure has to come from the
  // marker itself and not from R's exit.
  EXPECT_FALSE(RunScript("VorlentStop('no more \u00e9')\nSys.sleep(20)\n"));
  // The whole list is compared: ending R after the marker must not add a message about its exit
  // code.
  EXPECT_EQ(run().Texts(3), std::vector<std::u16string>{u"no more \u00e9"}) << run().Transcript();
}

TEST_F(RRun, AnRErrorFailsTheRunWithTheExitCode) {
  // An uncaught error makes a non-interactive R print the message and end with status 1, which
  // gives two separate errors to look for.
  EXPECT_FALSE(RunScript("stop('broken on purpose')\n"));
  std::vector<std::u16string> errors = run().Texts(3);
  ASSERT_FALSE(errors.empty()) << run().Transcript();
  // The exit code is known once the console has been read, so its message comes after whatever R
  // printed.
  EXPECT_EQ(errors.back(), u"The R.exe exit code (1) indicated an error.") << run().Transcript();
  bool said = false;
  // Searched for rather than indexed, so that other error lines printed by R do not matter.
  for (const auto& e : errors) said = said || e == u"Error: broken on purpose";
  EXPECT_TRUE(said) << run().Transcript();
}

TEST_F(RRun, AFailingScriptStillClosesTheOutputsThatGotData) {
  run().properties =
      ToolProperties("write.Vorlent(data.frame(n = 1:3), 1)\nstop('after the data')\n");
  ASSERT_TRUE(run().Create());
  // The output has to be attached before PushAllRecords, which carries out the whole run of a tool
  // without inputs.
  VorlentHost::Downstream& out = run().AddOutput(u"Output1");
  run().PushAllRecords();
  EXPECT_FALSE(run().Done());
  EXPECT_EQ(run().Texts(3).back(), u"The R.exe exit code (1) indicated an error.");
  // The three rows of 1:3 were sent before the error and stay delivered; the failure neither takes
  // them back nor closes the output twice.
  EXPECT_EQ(out.RecordCount(), 3u);
  EXPECT_EQ(out.CloseCalls(), 1);
  EXPECT_EQ(out.FreeCalls(), 1);
}

TEST_F(RRun, ANonZeroExitCodeFailsTheRun) {
  EXPECT_FALSE(RunScript("q(status = 3)\n"));
  // Quitting prints no error line, so unlike after stop() the message about the exit code is the
  // sole one.
  EXPECT_EQ(run().Texts(3),
            std::vector<std::u16string>{u"The R.exe exit code (3) indicated an error."})
      << run().Transcript();
}

TEST_F(RRun, ACancelDuringTheRunStopsR) {
  // The script prints nothing, so the two reports that set off the cancel have to come from the
  // run itself while it waits for R.
  run().engine.CancelAfterProgress(2);
  EXPECT_FALSE(RunScript("Sys.sleep(60)\n"));
  // One error and no exit code message: R being ended by the cancel is not reported as a second
  // failure.
  EXPECT_EQ(run().Texts(3), std::vector<std::u16string>{u"User Canceled"}) << run().Transcript();
}

TEST_F(RRun, RMissingFailsTheToolBeforeAnyRun) {
  // The new ToolRun is built before the assignment destroys the one from SetUp, so for a moment
  // both exist.
  run_ = std::make_unique<ToolRun>("/nonexistent/R-home");
  run().properties = ToolProperties("cat('never')\n");
  // The failure has to show in Create already, before any record could be pushed.
  EXPECT_FALSE(run().Create());
  EXPECT_EQ(run().Texts(3), std::vector<std::u16string>{
                                u"The R version \"4.2.2\" is not installed on this system."});
}

TEST_F(RRun, AnInputRoundTripsThroughR) {
  // The 2L keeps the doubled column an integer in R. It is appended after id and name, so it
  // arrives as field 2.
  run().properties = ToolProperties(
      "d <- read.Vorlent('data')\n"
      "d$twice <- d$id * 2L\n"
      "write.Vorlent(d, 1)\n");
  ASSERT_TRUE(run().Create()) << run().Transcript();
  VorlentHost::Upstream& in = run().AddInput(u"data");
  VorlentHost::Downstream& out = run().AddOutput(u"Output1");
  ASSERT_EQ(in.Init(kLayout), 1) << run().Transcript();
  RecordInfo layout;
  // Made from the same text that Init gets below as kLayout; the pushed bytes are read by that
  // layout, so the two have to agree.
  layout.InitFromXml(KBT::MiniXmlParser::TagInfo(kLayout));
  EXPECT_EQ(in.Push(Row(layout, 1, u"one")), 1);
  EXPECT_EQ(in.Push(Row(layout, 2, u"caf\u00e9")), 1);
  EXPECT_EQ(in.Push(Row(layout, 3, u"\u65e5")), 1);
  in.Progress(1.0);
  in.Close();
  // With an input attached there is no PushAllRecords; closing the input marks the end of the
  // data.
  ASSERT_TRUE(run().Done()) << run().Transcript();
  ASSERT_EQ(out.RecordCount(), 3u) << run().Transcript();
  EXPECT_EQ(out.FieldText(0, 0), u"1");
  EXPECT_EQ(out.FieldText(1, 1), u"caf\u00e9");
  EXPECT_EQ(out.FieldText(2, 1), u"\u65e5");
  // The arguments are the record and then the field: the third record has id 3, doubled to 6.
  EXPECT_EQ(out.FieldText(2, 2), u"6");
  EXPECT_EQ(out.CloseCalls(), 1);
  EXPECT_EQ(out.FreeCalls(), 1);
  EXPECT_EQ(run().Texts(10).size(), 1u) << "the output's MetaInfo";
  // The record counts, the downstream progress and the tool's own.
  ASSERT_FALSE(run().Texts(50).empty());
  // The text starts with the output's name and its record count. What follows the second bar is
  // left unchecked.
  EXPECT_EQ(Utf8(run().Texts(50).back()).rfind("Output1|3|", 0), 0u) << run().Transcript();
  ASSERT_FALSE(out.Progress().empty());
  EXPECT_EQ(out.Progress().front(), 0.0);
  EXPECT_EQ(out.Progress().back(), 1.0);
  std::vector<double> progress;
  for (const auto& p : run().engine.Progress()) progress.push_back(p.fraction);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0.5) << "the input at 1.0 is the first half";
  // R's own reports fill the upper half, so after the input's 0.5 nothing may fall back below it.
  for (double f : progress) EXPECT_GE(f, 0.5);
}

// A value R writes that its field cannot hold arrives null, and the record
// library's message for it reaches the engine as the run's warning.
TEST_F(RRun, AValueItsFieldCannotHoldIsNullWithAWarning) {
  run().properties =
      ToolProperties("write.Vorlent(data.frame(d = as.Date(c('2024-05-06', '0001-01-01'))), 1)\n");
  ASSERT_TRUE(run().Create()) << run().Transcript();
  VorlentHost::Downstream& out = run().AddOutput(u"Output1");
  run().PushAllRecords();
  ASSERT_TRUE(run().Done()) << run().Transcript();
  ASSERT_EQ(out.RecordCount(), 2u) << run().Transcript();
  EXPECT_EQ(out.FieldText(0, 0), u"2024-05-06");
  EXPECT_EQ(out.FieldText(1, 0), u"<null>") << run().Transcript();
  EXPECT_EQ(run().Texts(2), std::vector<std::u16string>{u"d: \"1-01-01\" is not a valid Date"})
      << run().Transcript();
}

// The record library's words for n dates before 1400 (the years 1001 on) in
// a field under a cap (0: none): a message each up to the cap, then the limit
// message when the cap is reached.
std::vector<std::u16string> ConversionTexts(int n, int limit, const std::u16string& field = u"d") {
  std::vector<std::u16string> out;
  for (int i = 1; i <= n && (limit < 1 || i <= limit); ++i)
    out.push_back(field + u": \"" + U16(std::to_string(1000 + i)) +
                  u"-01-01\" is not a valid Date");
  if (limit >= 1 && n >= limit) out.push_back(field + u": Field Conversion Error Limit Reached");
  return out;
}

const char kBadDates[] = "bad <- function(n) as.Date(sprintf('%04d-01-01', 1000 + seq_len(n)))\n";

// None of R's own lines about warnings ("Warning messages:", "1: ...",
// "There were 15 warnings ...") nor a conversion message reaches the engine
// as information.
void ExpectNoWarningAsInformation(const ToolRun& run) {
  for (const std::u16string& text : run.Texts(1)) {
    const std::string t = Utf8(text);
    EXPECT_EQ(t.find("arning"), std::string::npos) << t;
    EXPECT_EQ(t.find("There were"), std::string::npos) << t;
    EXPECT_EQ(t.find("is not a valid Date"), std::string::npos) << t;
    EXPECT_EQ(t.find("Limit Reached"), std::string::npos) << t;
  }
}

// Each conversion message of a write reaches the engine as one warning with
// the record library's own text, in order, however many a write has, up to
// the engine's cap and its limit message.
TEST_F(RRun, EveryConversionMessageIsOneWarningUpToTheEnginesCap) {
  for (int limit : {0, 3, 10}) {
    run_ = std::make_unique<ToolRun>();
    run().engine.SetInitVar(u"ConvErrorLimit", U16(std::to_string(limit)));
    run().properties = ToolProperties(std::string(kBadDates) +
                                      "for (n in c(1, 5, 15)) write.Vorlent(data.frame(d = "
                                      "bad(n)), 1)\n");
    ASSERT_TRUE(run().Create()) << run().Transcript();
    VorlentHost::Downstream& out = run().AddOutput(u"Output1");
    run().PushAllRecords();
    ASSERT_TRUE(run().Done()) << run().Transcript();
    EXPECT_EQ(out.RecordCount(), 21u) << run().Transcript();
    std::vector<std::u16string> want;
    for (int n : {1, 5, 15}) {
      const std::vector<std::u16string> texts = ConversionTexts(n, limit);
      want.insert(want.end(), texts.begin(), texts.end());
    }
    EXPECT_EQ(run().Texts(2), want) << "limit " << limit << "\n" << run().Transcript();
    ExpectNoWarningAsInformation(run());
  }
}

// The script's own handlers come first; what they leave reaches the engine
// with its text as the record library wrote it, placeholders and all.
TEST_F(RRun, AScriptsHandlersComeBeforeTheEngineGetsAConversionWarning) {
  run().properties =
      ToolProperties(std::string(kBadDates) +
                     "suppressWarnings(write.Vorlent(data.frame(d = bad(2)), 1))\n"
                     "withCallingHandlers(write.Vorlent(data.frame(d = bad(1)), 1),\n"
                     "  VorlentConversionWarning = function(w) VorlentMessage(paste('seen', "
                     "conditionMessage(w))))\n"
                     "df <- data.frame(bad(1))\n"
                     "names(df) <- 't@1@@2\\u00e9'\n"
                     "write.Vorlent(df, 3)\n");
  ASSERT_TRUE(run().Create()) << run().Transcript();
  VorlentHost::Downstream& out1 = run().AddOutput(u"Output1");
  VorlentHost::Downstream& out3 = run().AddOutput(u"Output3");
  run().PushAllRecords();
  ASSERT_TRUE(run().Done()) << run().Transcript();
  EXPECT_EQ(out1.RecordCount(), 3u);
  EXPECT_EQ(out3.RecordCount(), 1u);
  const std::u16string seen = ConversionTexts(1, 0)[0];
  const std::u16string named = ConversionTexts(1, 0, u"t@1@@2\u00e9")[0];
  EXPECT_EQ(run().Texts(2), (std::vector<std::u16string>{seen, named})) << run().Transcript();
  // The script's handler saw it before the engine got it.
  std::vector<std::u16string> order;
  for (const auto& m : run().engine.Messages())
    if (m.text == seen || m.text == u"seen " + seen) order.push_back(m.text);
  EXPECT_EQ(order, (std::vector<std::u16string>{u"seen " + seen, seen})) << run().Transcript();
}

TEST_F(RRun, ASettingsFileWithoutRsPathFailsTheTool) {
  // The settings have to be in place before Create, which reads them; here they give a version but
  // no path.
  run().settingsIni = "RVersion=4.2.2\n";
  run().properties = ToolProperties("cat('never')\n");
  EXPECT_FALSE(run().Create());
  EXPECT_EQ(run().Texts(3),
            std::vector<std::u16string>{
                u"Could not find the R executable path in the RPluginSettings.ini file."});
}

TEST_F(RRun, SafeModeRefusesTheTool) {
  // Set before Create, because the refusal has to happen there and not when the run starts.
  run().engine.SetInitVar2(u"RunMode", u"Safe");
  run().properties = ToolProperties("cat('never')\n");
  EXPECT_FALSE(run().Create());
  EXPECT_EQ(run().Texts(21), std::vector<std::u16string>{u"SemiSafeOnly"});
  EXPECT_EQ(run().Texts(3), std::vector<std::u16string>{
                                u"Safe Mode Error: The R tool is prohibited in the Sharetrove."});
}

TEST_F(RRun, AnEngineOfAnotherVersionIsRefused) {
  // The message shows the first two parts of the version, so 10.6.2 is reported as 10.6.
  run().engine.SetConstant(u"Engine.Version", u"10.6.2");
  run().properties = ToolProperties("cat('never')\n");
  EXPECT_FALSE(run().Create());
  EXPECT_EQ(run().Texts(3), std::vector<std::u16string>{
                                u"The version of the R plugin (11.5) is not the same as the "
                                u"Vorlent Engine version (10.6). It cannot be used."});
}

// Only updating: no R runs, the outputs get what the properties hold.
TEST_F(RRun, TheMetadataOnlyPassStartsNoR) {
  // Kept in one string because it is both what the properties hold and what has to come out again,
  // character for character.
  const std::u16string stored =
      u"<MetaInfo connection=\"Output1\"><RecordInfo>\n\t<Field name=\"id\" "
      u"type=\"Int32\"/>\n</RecordInfo></MetaInfo>";
  run().properties = ToolProperties("VorlentMessage('R ran')\n", false, stored);
  run().engine.SetInitVar(u"UpdateOnly", u"True");
  ASSERT_TRUE(run().Create());
  VorlentHost::Upstream& in = run().AddInput(u"data");
  VorlentHost::Downstream& out = run().AddOutput(u"Output1");
  ASSERT_EQ(in.Init(kLayout), 1);
  in.Close();
  ASSERT_TRUE(run().Done()) << run().Transcript();
  // Not even R's version line is there, which any started R would have sent as an information
  // message.
  EXPECT_EQ(run().Texts(1), std::vector<std::u16string>()) << "R never ran";
  EXPECT_EQ(run().Texts(10), std::vector<std::u16string>{stored});
  // The input has two fields and the stored layout one, so a count of 1 shows that the layout came
  // from the properties.
  EXPECT_EQ(out.Layout().NumFields(), 1u);
  EXPECT_EQ(out.CloseCalls(), 1);
}

// A full update runs R, which announces the layouts instead of writing data.
TEST_F(RRun, AFullUpdateTakesTheLayoutsFromR) {
  run().properties = ToolProperties(
      "d <- read.Vorlent('data')\n"
      "VorlentMessage(paste('full', VorlentFullUpdate, nrow(d)))\n"
      "d$ratio <- d$id / 2\n"
      "write.Vorlent(d, 1)\n"
      "png(VorlentReportOutput)\nplot(1:3)\ninvisible(dev.off())\n",
      true);
  // UpdateOnly alone gives the pass without R tested above; with UpdateMode set to Full beside it,
  // R runs.
  run().engine.SetInitVar(u"UpdateOnly", u"True");
  run().engine.SetInitVar(u"UpdateMode", u"Full");
  ASSERT_TRUE(run().Create());
  VorlentHost::Upstream& in = run().AddInput(u"data");
  VorlentHost::Downstream& data = run().AddOutput(u"Output1");
  VorlentHost::Downstream& graph = run().AddOutput(u"Output2");
  ASSERT_EQ(in.Init(kLayout), 1);
  RecordInfo layout;
  layout.InitFromXml(KBT::MiniXmlParser::TagInfo(kLayout));
  in.Push(Row(layout, 1, u"one"));
  in.Close();
  ASSERT_TRUE(run().Done()) << run().Transcript();
  // R's version line and the script's own message.
  EXPECT_EQ(run().Texts(1).size(), 2u) << run().Transcript();
  EXPECT_EQ(run().Texts(1).back(), u"full TRUE 1") << run().Transcript();
  ASSERT_TRUE(data.Initialised()) << run().Transcript();
  ASSERT_EQ(data.Layout().NumFields(), 3u);
  EXPECT_EQ(data.Layout().GetField(0)->GetFieldType(), KBT::E_FT_Int32);
  EXPECT_EQ(data.Layout().GetField(1)->GetFieldType(), KBT::E_FT_V_WString);
  // Dividing an integer column in R gives doubles, so the added column has a type that neither
  // input field has.
  EXPECT_EQ(data.Layout().GetField(2)->GetFieldType(), KBT::E_FT_Double);
  EXPECT_EQ(data.RecordCount(), 0u) << "no data in a full update";
  ASSERT_TRUE(graph.Initialised());
  EXPECT_EQ(Utf8(std::u16string(graph.Layout().GetField(0)->GetFieldName().c_str())), "Graph");
  // One MetaInfo for each of the two outputs.
  EXPECT_EQ(run().Texts(10).size(), 2u);
  EXPECT_EQ(data.CloseCalls(), 1) << "downstream tools learn the outputs have ended";
  EXPECT_EQ(graph.CloseCalls(), 1);
}

// Names reach R exactly: nothing in them ends the literal, runs, splits or
// expands in R's batch front end.
TEST_F(RRun, InputNamesReachRAsWrittenAndNothingInThemRuns) {
  const std::string marker = tmp_.path() + "/ran";
  // Quotes, a backslash, wildcards, a tab, a character outside the 16-bit range and a shell
  // substitution that would create the marker file if a shell expanded it.
  const std::u16string awkward =
      u"a b\"c'd\\e*?[x]\u00e9\u65e5\U0001F600\t$(touch " + U16(marker) + u")";
  // Would end a single-quoted R literal, create the marker file and open a new literal, so that
  // the line still parsed.
  const std::u16string sneaky = u"x\\'); file.create('" + U16(marker) + u"'); ('";
  run().properties = ToolProperties(
      "for (n in names(VorlentInputs)) VorlentMessage(n)\n"
      "for (n in names(VorlentInputs)) VorlentMessage(nrow(read.Vorlent(n)))\n");
  ASSERT_TRUE(run().Create());
  VorlentHost::Upstream& a = run().AddInput(awkward);
  VorlentHost::Upstream& b = run().AddInput(sneaky);
  RecordInfo layout;
  layout.InitFromXml(KBT::MiniXmlParser::TagInfo(kLayout));
  ASSERT_EQ(a.Init(kLayout), 1);
  ASSERT_EQ(b.Init(kLayout), 1);
  a.Push(Row(layout, 1, u"x"));
  b.Push(Row(layout, 1, u"x"));
  b.Push(Row(layout, 2, u"y"));
  a.Close();
  b.Close();
  ASSERT_TRUE(run().Done()) << run().Transcript();
  // What R lists has an underscore for each space and double quote; the other characters are
  // expected unchanged.
  auto seen = [](std::u16string name) {
    for (char16_t& c : name)
      if (c == u' ' || c == u'"') c = u'_';
    return name;
  };
  // Inputs are in the order of their names without case: "a..." before "x...".
  EXPECT_EQ(run().Texts(1), (std::vector<std::u16string>{run().Texts(1)[0], seen(awkward),
                                                         seen(sneaky), u"1", u"2"}))
      << run().Transcript();
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "no code in a name ran";
}

// No workspace is saved into the engine's temp folder, nor one found there loaded.
TEST_F(RRun, NoWorkspaceIsSavedOrRestored) {
  const std::string temp = run().engine.TempFolder();
  const std::string make = "save(list = 'leaked', file = '" + temp + "/.RData')";
  {
    // Plants a workspace holding the variable leaked, with R_LIBS emptied for this helper process
    // alone.
    std::string cmd = "cd '" + temp +
                      "' && R_LIBS= LANGUAGE=en /usr/lib/R/bin/Rscript -e \"leaked <- 1; " + make +
                      "\" >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  ASSERT_EQ(access((temp + "/.RData").c_str(), F_OK), 0);
  ASSERT_TRUE(RunScript("VorlentMessage(exists('leaked'))\nkept <- 2\n")) << run().Transcript();
  // R loads a .RData from its working folder at startup unless told otherwise, and leaked would
  // then exist.
  EXPECT_EQ(run().Texts(1).back(), u"FALSE") << run().Transcript();
  std::remove((temp + "/.RData").c_str());
  EXPECT_EQ(Entries(temp), std::set<std::string>()) << "and none was written";
}

// R's console speaks UTF-8 even when the host's locale does not.
TEST_F(RRun, AHostLocaleThatIsNotUtf8StillGivesUtf8) {
  const char* before = std::getenv("LC_ALL");
  // Copied because setenv may invalidate the pointer that getenv returned. After this, before just
  // tells whether the variable was set.
  const std::string saved = before ? before : "";
  // LC_ALL overrides LANG and the other LC_ variables, so this alone decides the host's locale.
  setenv("LC_ALL", "C", 1);
  const bool ok = RunScript(
      "VorlentMessage('na\u00efve "
      "\u65e5')\ncat('caf\u00e9\\n')\nVorlentMessage(l10n_info()$`UTF-8`)\n");
  // Restored ahead of the first ASSERT, which would leave the function with the changed locale
  // still in place.
  if (before)
    setenv("LC_ALL", saved.c_str(), 1);
  else
    unsetenv("LC_ALL");
  ASSERT_TRUE(ok) << run().Transcript();
  std::vector<std::u16string> info = run().Texts(1);
  // R's version line is item 0, followed by the three lines of the script.
  ASSERT_GE(info.size(), 4u) << run().Transcript();
  EXPECT_EQ(info[1], u"na\u00efve \u65e5") << run().Transcript();
  EXPECT_EQ(info[2], u"caf\u00e9") << run().Transcript();
  EXPECT_EQ(info[3], u"TRUE") << run().Transcript();
}

// R may end without reading all of its script; the script's writer must not
// outlive the run's pipes, nor hold the run up.
TEST_F(RRun, RQuittingBeforeTheScriptsEndEndsTheRun) {
  std::string script = "VorlentMessage('early')\nq(status = 0)\n";
  // One long comment line, far more than the 64 KiB a Linux pipe holds by default, so part of the
  // script is still unwritten when R quits.
  script += std::string(400000, '#') + "\n";
  ASSERT_TRUE(RunScript(script)) << run().Transcript();
  // Item 0 is R's version line, so the script's message is looked for at 1.
  ASSERT_GE(run().Texts(1).size(), 2u);
  EXPECT_EQ(run().Texts(1)[1], u"early");
}

// The image R writes just before it ends still arrives.
TEST_F(RRun, AGraphWrittenLastArrives) {
  // The picture is finished by dev.off(), the last thing the script does; invisible keeps its
  // return value off the console.
  run().properties = ToolProperties(
      "png(VorlentReportOutput, width = 400, height = 300)\nplot(1:10)\ninvisible(dev.off())\n");
  ASSERT_TRUE(run().Create());
  VorlentHost::Downstream& graph = run().AddOutput(u"Output2");
  run().PushAllRecords();
  ASSERT_TRUE(run().Done()) << run().Transcript();
  ASSERT_EQ(graph.RecordCount(), 1u) << run().Transcript();
  EXPECT_EQ(Utf8(graph.FieldText(0, 0)).rfind("<encsection id=\"", 0), 0u);
  EXPECT_EQ(graph.CloseCalls(), 1);
}

// While R works without printing, the engine thread waits on the console
// rather than spinning on it.
TEST_F(RRun, TheConsoleLoopWaitsForR) {
  // User and system time of the calling thread alone. The run is driven from this same thread, so
  // time used by R or by helper threads does not count.
  auto threadCpu = [] {
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    return use.ru_utime.tv_sec + use.ru_stime.tv_sec +
           (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  };
  const double before = threadCpu();
  ASSERT_TRUE(RunScript("Sys.sleep(2)\n")) << run().Transcript();
  // A loop that kept asking without waiting would use close to the full two seconds.
  EXPECT_LT(threadCpu() - before, 0.5) << "seconds of processor time for a two-second run";
}

// A process the script starts in the background holds R's console open; the
// run still ends when R does, succeeding or not, and the process goes too.
TEST_F(RRun, ABackgroundProcessDoesNotHoldTheRunUp) {
  TempFolder bin;
  const std::string sleeper = bin.path() + "/background-sleep";
  ASSERT_EQ(symlink("/bin/sleep", sleeper.c_str()), 0);
  struct Case {
    const char* after;
    bool done;
  } cases[] = {{"", true}, {"stop('failed after starting it')\n", false}};
  for (const Case& c : cases) {
    run_ = std::make_unique<ToolRun>();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunScript("system(\"'" + sleeper + "' 300\", wait = FALSE)\n" + c.after), c.done)
        << run().Transcript();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_LT(seconds, 60) << c.after << "the run waited for the background process";
    std::vector<pid_t> left = ProcessesMentioning(sleeper);
    for (int i = 0; i < 500 && !left.empty(); ++i) {
      usleep(10000);
      left = ProcessesMentioning(sleeper);
    }
    EXPECT_EQ(left, std::vector<pid_t>()) << c.after;
    TearDown();
  }
}

// R killed while it writes a chunk: the run fails with the pipe's text and,
// on a line of its own, how R ended.
TEST_F(RRun, RKilledWhileItWritesAChunkSaysHowItEnded) {
  run().properties = ToolProperties(
      "cat('__VorlentDataRows 1 5\\n')\n"
      "con <- file(VorlentOutput1, 'wb')\n"
      "writeBin(as.raw(c(1, 2)), con)\n"
      "flush(con)\n"
      "Sys.sleep(0.2)\n"
      "tools::pskill(Sys.getpid(), 9)\n"
      "Sys.sleep(30)\n");
  ASSERT_TRUE(run().Create());
  run().AddOutput(u"Output1");
  run().PushAllRecords();
  EXPECT_FALSE(run().Done());
  EXPECT_EQ(run().Texts(3),
            std::vector<std::u16string>{u"InboundNamedPipe::ReadFile:  Not enough bytes read.\n"
                                        u"R was ended by signal 9 (Killed)."})
      << run().Transcript();
}

// A full update reads eleven ticks' worth of console and then stops R: the
// layouts announced by then go out, and stopping R is not a failure.
TEST_F(RRun, AFullUpdateStopsRAfterElevenTicks) {
  run().properties = ToolProperties(
      "VorlentAddFieldMetainfo(1, 'x', 'numeric')\n"
      "for (i in 1:40) { VorlentProgress(i / 40); Sys.sleep(0.02) }\n"
      "Sys.sleep(30)\n",
      true);
  run().engine.SetInitVar(u"UpdateMode", u"Full");
  ASSERT_TRUE(run().Create());
  VorlentHost::Downstream& out = run().AddOutput(u"Output1");
  const auto start = std::chrono::steady_clock::now();
  run().PushAllRecords();
  // The cast drops the fraction, so 3.9 seconds count as 3. Of the 13 allowed below, eleven are
  // ticks and one is the last report, which leaves one to spare.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_TRUE(run().Done()) << run().Transcript();
  EXPECT_TRUE(run().Texts(3).empty()) << run().Transcript();
  ASSERT_TRUE(out.Initialised()) << run().Transcript();
  EXPECT_EQ(out.Layout().GetField(0)->GetFieldType(), KBT::E_FT_Double);
  EXPECT_EQ(out.CloseCalls(), 1);
  // Eleven ticks of R's progress lines, the run's own report once a second
  // while it waits for R (more of them on a loaded machine, where R starts
  // slowly), and the last: never R's forty.
  EXPECT_LE(run().engine.Progress().size(), 13u + static_cast<size_t>(seconds))
      << "reading stopped";
  // Waiting for the script to end would take over 30 seconds, so 25 tells the two cases apart and
  // still leaves room for a slow start.
  EXPECT_LT(seconds, 25) << "R was stopped, not waited for";
}

}  // namespace

namespace early_r {

// R is started once the input has its layout and loads its packages while the
// records arrive; it reads the input whole, once the input is complete.
TEST_F(RRun, RStartedBeforeTheRecordsReadsTheCompleteInput) {
  run().properties = ToolProperties(
      "d <- read.Vorlent('data')\n"
      "VorlentMessage(paste(nrow(d), sum(as.numeric(d$id)), d$name[20000]))\n");
  ASSERT_TRUE(run().Create()) << run().Transcript();
  VorlentHost::Upstream& in = run().AddInput(u"data");
  ASSERT_EQ(in.Init(kLayout), 1) << run().Transcript();
  EXPECT_FALSE(ChildProcesses().empty()) << "R runs before the first record";
  RecordInfo layout;
  layout.InitFromXml(KBT::MiniXmlParser::TagInfo(kLayout));
  for (int i = 1; i <= 20000; ++i) {
    const std::u16string name = U16("n" + std::to_string(i));
    ASSERT_EQ(in.Push(Row(layout, i, name.c_str())), 1);
    if (i % 5000 == 0) in.Progress(i / 20000.0);
  }
  in.Close();
  ASSERT_TRUE(run().Done()) << run().Transcript();
  EXPECT_EQ(run().Texts(1).back(), u"20000 200010000 n20000") << run().Transcript();
}

// A cancel while the records arrive stops the R that was started early; the
// fixture sees that nothing of it is left.
TEST_F(RRun, ACancelWhileRecordsArriveStopsTheEarlyR) {
  run().properties = ToolProperties("d <- read.Vorlent('data')\n");
  ASSERT_TRUE(run().Create()) << run().Transcript();
  VorlentHost::Upstream& in = run().AddInput(u"data");
  ASSERT_EQ(in.Init(kLayout), 1) << run().Transcript();
  EXPECT_FALSE(ChildProcesses().empty());
  RecordInfo layout;
  layout.InitFromXml(KBT::MiniXmlParser::TagInfo(kLayout));
  ASSERT_EQ(in.Push(Row(layout, 1, u"one")), 1);
  run().engine.Cancel();
  in.Progress(0.5);
  EXPECT_EQ(run().Texts(3), std::vector<std::u16string>{u"User Canceled"});
  run().Close();
  EXPECT_TRUE(ChildProcesses().empty());
  EXPECT_FALSE(run().Done());
}

// Whether a process of the run (its command line names the run's folder)
// has a /proc file that holds the text.
bool ARunProcessShows(const std::string& runFolder, const char* file,
                      std::initializer_list<const char*> texts) {
  for (pid_t p : ProcessesMentioning(runFolder)) {
    const std::string content = ProcFile(std::to_string(p).c_str(), file);
    for (const char* text : texts)
      if (content.find(text) != std::string::npos) return true;
  }
  return false;
}

// Polls every 10 ms, at most the given number of times; true once it holds.
template <typename Condition>
bool Eventually(int polls, Condition holds) {
  for (int i = 0; i < polls; ++i) {
    if (holds()) return true;
    usleep(10000);
  }
  return holds();
}

// An R started early has loaded its packages before the last close, but runs
// the user's script only in a run that goes ahead, and once: a cancel stops
// it before the script's first line, and so does a connection added later,
// whose run runs the script once.
TEST_F(RRun, AnEarlyRRunsTheScriptOnceAndOnlyInARunThatGoesAhead) {
  enum class Then { kLastClose, kCancel, kConnectionAdded };
  struct Case {
    const char* name;
    Then then;
    int runs;  // of the script's first line
  } cases[] = {{"the last close", Then::kLastClose, 1},
               {"a cancel", Then::kCancel, 0},
               {"a connection added", Then::kConnectionAdded, 1}};
  TempFolder notes;
  const std::string ran = notes.path() + "/ran";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(ran.c_str());
    run_ = std::make_unique<ToolRun>();
    run().properties = ToolProperties("cat('ran\\n', file = '" + ran +
                                      "', append = TRUE)\n"
                                      "for (n in names(VorlentInputs)) d <- read.Vorlent(n)\n"
                                      "VorlentMessage('script done')\n");
    ASSERT_TRUE(run().Create()) << run().Transcript();
    VorlentHost::Upstream& in = run().AddInput(u"data");
    ASSERT_EQ(in.Init(kLayout), 1) << run().Transcript();
    ASSERT_TRUE(Eventually(3000, [&] {
      return ARunProcessShows(tmp_.path(), "maps", {"VorlentRBridge"});
    })) << "R loaded its packages before the last close";
    // Then R waits for the plug-in: for more of its script, or (had it been
    // given its script) in the open of its input's pipe, past the first line.
    Eventually(1000, [&] {
      return ARunProcessShows(tmp_.path(), "wchan", {"pipe_read", "pipe_wait", "wait_for_partner"});
    });
    RecordInfo layout;
    layout.InitFromXml(KBT::MiniXmlParser::TagInfo(kLayout));
    ASSERT_EQ(in.Push(Row(layout, 1, u"one")), 1);
    switch (c.then) {
      case Then::kLastClose:
        in.Close();
        break;
      case Then::kCancel:
        run().engine.Cancel();
        in.Progress(0.5);
        EXPECT_EQ(run().Texts(3), std::vector<std::u16string>{u"User Canceled"});
        break;
      case Then::kConnectionAdded: {
        VorlentHost::Upstream& more = run().AddInput(u"more");
        ASSERT_EQ(more.Init(kLayout), 1) << run().Transcript();
        in.Close();
        more.Close();
        break;
      }
    }
    EXPECT_EQ(run().Done(), c.runs == 1) << run().Transcript();
    if (c.runs == 1) {
      const std::vector<std::u16string> said = run().Texts(1);
      ASSERT_FALSE(said.empty()) << run().Transcript();
      EXPECT_EQ(said.back(), u"script done") << run().Transcript();
    }
    run().Close();
    EXPECT_TRUE(ChildProcesses().empty());
    std::ostringstream lines;
    lines << std::ifstream(ran, std::ios::binary).rdbuf();
    std::string want;
    for (int i = 0; i < c.runs; ++i) want += "ran\n";
    EXPECT_EQ(lines.str(), want);
  }
}

// An input of more records than the reader first makes room for grows its
// columns once, past the room, and keeps every value on both sides of it.
TEST_F(RRun, AnInputLargerThanTheReadersFirstRoomReadsWhole) {
  run().properties = ToolProperties(
      "d <- read.Vorlent('data')\n"
      "VorlentMessage(paste(nrow(d), d$id[1048576], d$id[1048577], d$name[1048576],\n"
      "                     d$name[1048577], d$name[nrow(d)], format(sum(as.numeric(d$id)),\n"
      "                     scientific = FALSE)))\n");
  ASSERT_TRUE(run().Create()) << run().Transcript();
  VorlentHost::Upstream& in = run().AddInput(u"data");
  ASSERT_EQ(in.Init(kLayout), 1) << run().Transcript();
  RecordInfo layout;
  layout.InitFromXml(KBT::MiniXmlParser::TagInfo(kLayout));
  const int rows = 1048576 + 1000;
  for (int i = 1; i <= rows; ++i) {
    const std::u16string name = U16("n" + std::to_string(i));
    ASSERT_EQ(in.Push(Row(layout, i, name.c_str())), 1);
  }
  in.Close();
  ASSERT_TRUE(run().Done()) << run().Transcript();
  EXPECT_EQ(run().Texts(1).back(),
            u"1049576 1048576 1048577 n1048576 n1048577 n1049576 550805414676")
      << run().Transcript();
}

// R's collection trigger for vectors is the one the run gives it.
TEST_F(RRun, RStartsWithAVectorHeapForMillionsOfRows) {
  unsetenv("R_VSIZE");
  ASSERT_TRUE(RunScript("VorlentMessage(gc()[2, 4] >= 256)\n")) << run().Transcript();
  EXPECT_EQ(run().Texts(1).back(), u"TRUE") << run().Transcript();
}

}  // namespace early_r
