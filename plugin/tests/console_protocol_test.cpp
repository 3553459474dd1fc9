// One console line at a time through the tool object: the messages each line
// becomes, the refusals that fail a run, the layouts a full update announces
// and the tick rule (no R runs here).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/downstream.h"
#include "host/engine.h"
#include "platform/tick_count.h"
#include "plugin/r_interface.h"
#include "plugin/tests/text_of.h"
#include "plugin/tests/tool_fixture.h"
#include "recordlib/error.h"

namespace {

using namespace KBT;
using plugin_test::ErrorText;
using plugin_test::S;
using plugin_test::TempFolder;
using plugin_test::ToolProperties;
using plugin_test::U;
using plugin_test::U16;

// Shared by the whole process and never reset, so its value carries over from one test to the
// next. The tests only add to it, and their checks rest on the ticks that pass, not on the value
// itself.
std::atomic<uint64_t> g_now{100000};
uint64_t TestClock() {
  return g_now.load();
}

class ConsoleProtocol : public ::testing::Test {
 protected:
  // The clock is replaced before any tool exists, so every tool in these tests runs on g_now
  // alone.
  ConsoleProtocol() {
    SetTickSourceForTesting(TestClock);
    engine.SetEcho(nullptr);
    // Must come before the write below, which puts a file into this folder.
    mkdir((home.path() + "/bin").c_str(), 0700);
    home.Write("bin/R", "");
    settings.Write("RPluginSettings.ini", "RVersion=4.2.2\nRExePath=" + home.path() + "\n");
    engine.SetInitVar(u"SettingsPath", U16(settings.path()));
  }
  // The tick source outlives the fixture; passing null takes TestClock out again for whatever runs
  // next in the process.
  ~ConsoleProtocol() override { SetTickSourceForTesting(nullptr); }

  // UpdateMode is set before the tool is built and stays set on the shared engine. A later
  // Tool(false) in the same test still sees Full there, and differs only in its properties.
  std::unique_ptr<RInterface> Tool(bool fullUpdate = false) {
    if (fullUpdate) engine.SetInitVar(u"UpdateMode", u"Full");
    auto tool = std::make_unique<RInterface>(7, engine.Callbacks());
    tool->Init(ToolProperties("1", fullUpdate).c_str());
    return tool;
  }
  // True means keep reading; false means the tool wants no more lines. The line goes in by pointer
  // and length, without a newline.
  bool Line(RInterface& tool, const std::string& line) {
    return tool.ProcessConsoleLine(line.data(), line.size());
  }
  // Catches Error alone, so an exception of another type passes through to the caller. The
  // placeholder text makes a line that was wrongly accepted show up as a readable mismatch.
  std::u16string ErrorOf(RInterface& tool, const std::string& line) {
    try {
      Line(tool, line);
    } catch (const Error& e) {
      return U(e.GetMessage());
    }
    return u"<no error>";
  }
  VorlentHost::Engine engine;
  TempFolder home;
  TempFolder settings;
};

TEST_F(ConsoleProtocol, LinesBecomeMessages) {
  struct Case {
    std::vector<std::string> lines;
    // Status and text in the order sent: 1 for ordinary output, 2 for a warning, 3 for an error. A
    // __VorlentMessage line also carries priority and flag in the top bits: type 2 with priority 3
    // and flag 1 gives 0x70000002. With a piece missing, the text falls back to status 1 even
    // though the line asked for type 2.
    std::vector<std::pair<int, std::u16string>> sent;
    const char* why;
  } cases[] = {
      {{"hello"}, {{1, u"hello"}}, "ordinary"},
      {{"Error in f(): bad"}, {{3, u"Error in f(): bad"}}, "an error line"},
      {{"error in lower case"}, {{1, u"error in lower case"}}, "case-sensitive"},
      {{"Execution halted"}, {{3, u"Execution halted"}}, "R's last words"},
      {{"Warning message:", "__VorlentProgress 0.1", "careful"},
       {{2, u"careful"}},
       "a warning survives a marker line"},
      {{"Warning message:", "one", "two"}, {{2, u"one"}, {1, u"two"}}, "for one line only"},
      {{"caf\xc3\xa9 \xe6\x97\xa5"}, {{1, u"caf\u00e9 \u65e5"}}, "UTF-8"},
      {{"caf\xe9"}, {{1, u"caf\u00e9"}}, "a byte that is not UTF-8"},
      {{"__VorlentMessage hi;:;2 3 1"}, {{0x70000002, u"hi"}}, "type 2, priority 3, flag 1"},
      {{"__VorlentMessage two;:;2 3"},
       {{0x10000002, u"Wrong number of args in VorlenntMessage - using defaults"}, {1, u"two"}},
       "the wrong number of pieces"},
      {{"__VorlentMessage \xe6\x97\xa5;:;1 1 0"}, {{1, u"\u65e5"}}, "a UTF-8 message"},
      {{"__VorlentExit"}, {}, "the exit marker"},
      {{"done__VorlentExit"}, {{1, u"done"}}, "the exit marker after a line left open"},
      {{"Error: late__VorlentExit"}, {{3, u"Error: late"}}, "the open line keeps its status"},
      {{"__vorlentexit"}, {{1, u"__vorlentexit"}}, "the exit marker's case is exact"},
      {{"a__VorlentExit "}, {{1, u"a__VorlentExit "}}, "only at the line's end"},
      {{"__VorlentGraphMetainfo\a1"}, {}, "metadata sends nothing yet"},
  };
  // Each case has its own engine and tool, because a tool remembers things between lines: a
  // "Warning message:" still waiting for its text would otherwise change the next case's first
  // message.
  for (const Case& c : cases) {
    VorlentHost::Engine e;
    e.SetEcho(nullptr);
    e.SetInitVar(u"SettingsPath", U16(settings.path()));
    RInterface tool(7, e.Callbacks());
    tool.Init(ToolProperties("1").c_str());
    // The exit marker, too, returns true: it does not itself end the reading.
    for (const std::string& line : c.lines)
      EXPECT_TRUE(tool.ProcessConsoleLine(line.data(), line.size()));
    std::vector<std::pair<int, std::u16string>> got;
    for (auto& m : e.Messages()) got.emplace_back(m.status, m.text);
    // The whole list is compared, so an extra message fails the case as well, including one sent
    // during Init.
    EXPECT_EQ(got, c.sent) << c.why;
  }
}

TEST_F(ConsoleProtocol, RefusalsFailTheRun) {
  struct Case {
    std::vector<std::string> lines;  // all but the last go through
    std::u16string error;
  } cases[] = {
      {{"__VorlentMessage x;:;4 1 0"}, u"Invalid message type or priority value"},
      {{"__VorlentMessage x;:;1 0 0"}, u"Invalid message type or priority value"},
      {{"__VorlentStop enough now"}, u"enough now"},
      {{"__VorlentStop na\xc3\xafve"}, u"na\u00efve"},
      {{"__VorlentDataRows 9 1"}, u"Error in __VorlentDataRows:  Output # must be between 1 and 5"},
      {{"__VorlentDataRows 1"}, u"Error in __VorlentDataRows:  The row count is missing"},
      {{"__VorlentPNG 0"}, u"Error in __VorlentPNG:  Output # must be between 1 and 5"},
      {{"__VorlentPNG 2", "__VorlentDataRows 2 5"},
       u"Attempting to write a data to an output (Output2) which has already been used as a "
       u"graph output."},
      {{"__VorlentDataRows 3 5", "__VorlentPNG 3"},
       u"Attempting to write a graph to an output (Output3) which has already been used as a data "
       u"output."},
      {{"__VorlentAddFieldMetainfo\a1\a1x\anumeric\a-1\a-1"},
       u"The name \"1x\" is not a valid Vorlent field name."},
      {{"__VorlentAddFieldMetainfo\a1\ax\anumberish\a-1\a-1"},
       u"The field Type \"numberish\" is not a valid field type."},
      {{"__VorlentAddFieldMetainfo\a1\ax\aString\a-1\a-1"},
       u"The field Type \"String\" requires that you pass in a valid size."},
      {{"__VorlentAddFieldMetainfo\a1\ax\aFixedDecimal\a10\a-1"},
       u"The Fixed Decimal field Type requires that you pass in a valid scale."},
      {{"__VorlentGraphMetainfo\a2", "__VorlentAddFieldMetainfo\a2\ax\anumeric\a-1\a-1"},
       u"The output \"#2\" contains a Graphic field. Only one Graphic (and no other fields) can "
       u"be assigned to an output."},
      {{"__VorlentAddFieldMetainfo\a4\ax\anumeric\a-1\a-1", "__VorlentGraphMetainfo\a4"},
       u"The output \"#4\" already has another field assigned to it. Only one Graphic (and no "
       u"other fields) can be assigned to an output."},
  };
  for (const Case& c : cases) {
    // A new tool for each case, since an output once used for data or for a graph stays claimed
    // and would refuse the other kind.
    auto tool = Tool();
    // Leaves out the last line, and runs no line at all when a case has only one. The earlier
    // lines must be accepted, so that the refusal comes from the last.
    for (size_t i = 0; i + 1 < c.lines.size(); ++i) EXPECT_TRUE(Line(*tool, c.lines[i]));
    EXPECT_EQ(ErrorOf(*tool, c.lines.back()), c.error) << c.lines.back();
  }
  auto tool = Tool();
  const std::string noSeparator = "__VorlentMessage no separator";
  EXPECT_THROW(Line(*tool, noSeparator), std::out_of_range)
      << "not an Error: the callback reports it as an unknown error";
}

TEST_F(ConsoleProtocol, ProgressFromRIsReportedAtOnce) {
  auto tool = Tool();
  EXPECT_TRUE(Line(*tool, "__vorlentprogress 0.25"));
  ASSERT_EQ(engine.Progress().size(), 1u);
  // R's progress fills the upper half of the tool's: 0.5 + 0.25 / 2 = 0.625.
  EXPECT_DOUBLE_EQ(engine.Progress()[0].fraction, 0.625);
  EXPECT_TRUE(Line(*tool, "more"));
  // The clock has not moved since the marker, so this ordinary line reports nothing; once 1000
  // ticks have passed, the same line does.
  EXPECT_EQ(engine.Progress().size(), 1u) << "then once a second";
  g_now += 1000;
  EXPECT_TRUE(Line(*tool, "more"));
  EXPECT_EQ(engine.Progress().size(), 2u);
  engine.Cancel();
  // No tick has passed since the last report, so it is the marker itself that notices the cancel.
  EXPECT_EQ(ErrorOf(*tool, "__VorlentProgress 0.5"), u"User Canceled");
}

TEST_F(ConsoleProtocol, AFullUpdateStopsReadingAfterElevenTicks) {
  auto tool = Tool(true);
  ASSERT_TRUE(tool->FullUpdate());
  int lines = 0;
  // The clock moves before each line, so eleven lines are accepted and the twelfth returns false.
  // The bound of 100 ends the loop if the tool never stops.
  for (; lines < 100; ++lines) {
    g_now += 1000;
    if (!Line(*tool, "busy")) break;
  }
  EXPECT_EQ(lines, 11);
  auto quick = Tool(false);
  for (int i = 0; i < 30; ++i) {
    g_now += 1000;
    EXPECT_TRUE(Line(*quick, "busy")) << "only a full update stops";
  }
}

TEST_F(ConsoleProtocol, AFullUpdateAnnouncesTheOutputsLayouts) {
  auto tool = Tool(true);
  VorlentHost::Downstream one, two;
  tool->AddOutgoingConnection(u"Output1", one.Callbacks());
  tool->AddOutgoingConnection(u"Output2", two.Callbacks());
  // The pieces after the marker are output number, name, type, size and scale, then an optional
  // source and description; -1 stands for a size or scale not given.
  for (const char* line : {
           "__VorlentAddFieldMetainfo\a1\an\ainteger\a-1\a-1",
           "__VorlentAddFieldMetainfo\a1\ax\anumeric\a-1\a-1\ameasured",
           "__VorlentAddFieldMetainfo\a1\aflag\alogical\a-1\a-1",
           "__VorlentAddFieldMetainfo\a1\alabel\afactor\a-1\a-1",
           "__VorlentAddFieldMetainfo\a1\ashape\aSpatialObj\a-1\a-1",
           "__VorlentAddFieldMetainfo\a1\aobj\aBlob\a-1\a-1\aR-DATA:SERIAL",
           "__VorlentAddFieldMetainfo\a1\aamount\aFixedDecimal\a19\a2\asrc\amoney",
           "__VorlentGraphMetainfo\a2",
       })
    EXPECT_TRUE(Line(*tool, line)) << line;
  // The index counts from zero, so 0 is Output1.
  ASSERT_NE(tool->FieldMetadata(0), nullptr);
  tool->FinishFullUpdate();
  EXPECT_EQ(tool->FieldMetadata(0), nullptr) << "consumed";
  ASSERT_TRUE(one.Initialised());
  const RecordInfo& layout = one.Layout();
  ASSERT_EQ(layout.NumFields(), 7u);
  // A field announced without a source gets "R-DATA:", or "R-DATA:WKT" for a SpatialObj; a source
  // that was given is kept as it is, with no prefix added.
  struct Want {
    std::u16string name;
    E_FieldType type;
    std::u16string source;
  } want[] = {
      {u"n", E_FT_Int32, u"R-DATA:"},
      {u"x", E_FT_Double, u"measured"},
      {u"flag", E_FT_Bool, u"R-DATA:"},
      {u"label", E_FT_V_WString, u"R-DATA:"},
      {u"shape", E_FT_SpatialObj, u"R-DATA:WKT"},
      {u"obj", E_FT_Blob, u"R-DATA:SERIAL"},
      {u"amount", E_FT_FixedDecimal, u"src"},
  };
  for (unsigned i = 0; i < 7; ++i) {
    EXPECT_EQ(U(layout.GetField(i)->GetFieldName()), want[i].name);
    EXPECT_EQ(layout.GetField(i)->GetFieldType(), want[i].type) << i;
    EXPECT_EQ(U(layout.GetField(i)->GetSource()), want[i].source) << i;
  }
  EXPECT_EQ(U(layout.GetField(6)->GetDescription()), u"money");
  EXPECT_EQ(layout.GetField(6)->GetScale(), 2);
  ASSERT_TRUE(two.Initialised());
  EXPECT_EQ(U(two.Layout().GetField(0)->GetFieldName()), u"Graph");
  EXPECT_EQ(U(two.Layout().GetField(0)->GetSource()), u"Report:R-Graph:");
  auto metaInfo = engine.MessagesWithStatus(10);
  ASSERT_EQ(metaInfo.size(), 2u);
  // A search limited to position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(metaInfo[0].text.rfind(u"<MetaInfo connection=\"Output1\">\n<RecordInfo", 0), 0u);

  // Their downstream tools are told the outputs have ended, as after the
  // metadata-only pass; an output R announced nothing for is left alone.
  VorlentHost::Downstream unannounced;
  tool->AddOutgoingConnection(u"Output3", unannounced.Callbacks());
  tool->CloseOutputs();
  EXPECT_EQ(one.CloseCalls(), 1);
  EXPECT_EQ(two.CloseCalls(), 1);
  EXPECT_FALSE(unannounced.Initialised());
  EXPECT_EQ(unannounced.CloseCalls(), 0);
}

}  // namespace
