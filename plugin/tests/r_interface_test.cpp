// The tool object's configuration, settings, checks, script and inputs,
// against the stand-in engine (no R runs here).
#include "plugin/r_interface.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/downstream.h"
#include "host/engine.h"
#include "plugin/factor_level_tracker.h"
#include "plugin/input_connection.h"
#include "plugin/tests/text_of.h"
#include "plugin/tests/tool_fixture.h"
#include "recordlib/error.h"
#include "recordlib/mini_xml_parser.h"

namespace {

using namespace KBT;
using plugin_test::ErrorText;
using plugin_test::S;
using plugin_test::TempFolder;
using plugin_test::ToolProperties;
using plugin_test::U;
using plugin_test::U16;

// An R home with bin/R (only its existence is checked before a run) and a
// settings folder naming it.
class Configured : public ::testing::Test {
 protected:
  // The settings name the home folder, so its path must be known before they are written.
  // SettingsPath is set last and must be in place before a tool's Init, which looks for
  // RPluginSettings.ini there.
  Configured() {
    engine.SetEcho(nullptr);
    mkdir((home.path() + "/bin").c_str(), 0700);
    home.Write("bin/R", "#!/bin/sh\n");
    WriteSettings("RVersion=4.2.2\nRExePath=" + home.path() + "\n");
    engine.SetInitVar(u"SettingsPath", U16(settings.path()));
  }
  void WriteSettings(const std::string& text) { settings.Write("RPluginSettings.ini", text); }
  // Uses a new tool for each call, so that nothing read by an earlier Init can affect the result.
  // ErrorText yields "<no error>" when Init does not throw, which lets the tables below list
  // successes beside failures.
  std::u16string InitError(const std::u16string& properties) {
    RInterface tool(7, engine.Callbacks());
    return ErrorText([&] { tool.Init(properties.c_str()); });
  }
  // Picks the messages of one status and keeps their order. In these tests 2 marks warnings, 3
  // errors and 21 the safe mode notice.
  std::vector<std::u16string> Texts(int status) const {
    std::vector<std::u16string> out;
    for (auto& m : engine.MessagesWithStatus(status)) out.push_back(m.text);
    return out;
  }

  // Tools are locals of the tests, so they are gone before this engine, whose callbacks they were
  // given.
  VorlentHost::Engine engine;
  TempFolder home;
  TempFolder settings;
};

TEST_F(Configured, InitReadsTheScriptAndFindsR) {
  RInterface tool(7, engine.Callbacks());
  tool.Init(ToolProperties("x <- 1\npng(VorlentReportOutput, width=3)\n").c_str());
  // Just the opening "png(VorlentReportOutput" is replaced by "VorlentGraph(2", so the remaining
  // arguments ", width=3)" survive. The line break at the end of the script is dropped.
  EXPECT_EQ(S(tool.Script()), "x <- 1\nVorlentGraph(2, width=3)");
  EXPECT_EQ(U(tool.RExecutable()), U16(home.path() + "/bin/R"));
  EXPECT_EQ(U(tool.RVersion()), u"4.2.2");
  EXPECT_EQ(U(tool.PluginVersion()), u"11.5");
  EXPECT_FALSE(tool.FullUpdate());
}

// Safe mode means that RunMode equals "Safe" in any case of letters and as a whole word, so
// "Safer" does not count. UpdateOnly lifts the refusal if it is "True", again in any case; an
// empty value does not lift it.
TEST_F(Configured, SafeModeRefusesTheToolUnlessOnlyUpdating) {
  struct Case {
    std::u16string runMode, updateOnly;
    bool safe, refused;
  } cases[] = {
      {u"Safe", u"False", true, true},    {u"SAFE", u"False", true, true},
      {u"safe", u"", true, true},         {u"Safe", u"True", true, false},
      {u"Safe", u"true", true, false},    {u"Standard", u"False", false, false},
      {u"Safer", u"False", false, false},
  };
  const std::u16string refusal = u"Safe Mode Error: The R tool is prohibited in the Sharetrove.";
  for (const Case& c : cases) {
    // A new engine for each case, because the number of messages is checked and would otherwise
    // add up.
    VorlentHost::Engine e;
    e.SetEcho(nullptr);
    e.SetInitVar(u"SettingsPath", U16(settings.path()));
    e.SetInitVar2(u"RunMode", c.runMode);
    e.SetInitVar(u"UpdateOnly", c.updateOnly);
    RInterface tool(7, e.Callbacks());
    std::u16string error = ErrorText([&] { tool.Init(ToolProperties("1").c_str()); });
    const bool safe = c.safe;
    EXPECT_EQ(error, c.refused ? refusal : u"<no error>") << plugin_test::Utf8(c.runMode);
    EXPECT_EQ(e.MessagesWithStatus(21).size(), safe ? 1u : 0u);
    if (safe) {
      EXPECT_EQ(e.MessagesWithStatus(21)[0].text, u"SemiSafeOnly");
    }
    // When the tool is refused, Init throws the text and sends no error message itself; reporting
    // it is left to the entry point. When it goes on, the same text has to be sent from here, as
    // no exception carries it.
    EXPECT_EQ(e.MessagesWithStatus(3).size(), safe && !c.refused ? 1u : 0u)
        << "only updating: the refusal is reported and the tool goes on";
  }
}

TEST_F(Configured, ConfigurationAndSettingsFailures) {
  // The first check fails for want of a Configuration element, the second for want of an RScript
  // within it.
  EXPECT_EQ(InitError(u"<Properties/>"), u"This tool has not been configured.");
  EXPECT_EQ(InitError(u"<Properties><Configuration/></Properties>"), u"Missing value RScript.");
  struct Case {
    const char* settingsFile;
    std::u16string error;
  } cases[] = {
      {nullptr, u"Could not access \"RPluginSettings.ini\"."},
      {"RExePath=/usr/lib/R\n",
       u"Could not find a valid R version in the RPluginSettings.ini file."},
      {"RVersion=4.2.2\n",
       u"Could not find the R executable path in the RPluginSettings.ini file."},
      {"RVersion=3.9\nRExePath=/nonexistent\n",
       u"The R version \"3.9\" is not installed on this system."},
      {"[R]\n rversion = 4.2.2 \nREXEPATH= HOME/\n", u"<no error>"},
  };
  // Each case replaces or removes the settings file left by the one before. The last one shows
  // what the reader tolerates: a section line, blanks around key and value, keys in any case and a
  // slash at the end of the path.
  for (const Case& c : cases) {
    if (c.settingsFile) {
      std::string text = c.settingsFile;
      size_t at = text.find("HOME");
      // The table is built without the temporary folder's path, so the placeholder HOME is
      // exchanged for it here. Cases without it are written as they stand.
      if (at != std::string::npos) text.replace(at, 4, home.path());
      WriteSettings(text);
    } else {
      unlink((settings.path() + "/RPluginSettings.ini").c_str());
    }
    EXPECT_EQ(InitError(ToolProperties("1")), c.error)
        << (c.settingsFile ? c.settingsFile : "none");
  }
}

// Versions are compared by their first two parts: 11.5.1.31573 passes as 11.5, while 11 alone is
// refused. An engine that gives no version, or an empty one, is accepted. Engine.Version2 and the
// lower-case engine.version must not lead to a refusal.
TEST_F(Configured, TheEngineMustBeOfThePluginsVersion) {
  struct Case {
    std::vector<std::pair<std::u16string, std::u16string>> constants;
    std::u16string error;
  } cases[] = {
      {{{u"Engine.Version", u"11.5.1.31573"}}, u"<no error>"},
      {{{u"Engine.Version", u"11.50"}}, u"<no error>"},
      {{{u"Engine.Version", u"11"}},
       u"The version of the R plugin (11.5) is not the same as the Vorlent Engine version (11). "
       u"It cannot be used."},
      {{{u"Engine.Version", u"12.0.1"}},
       u"The version of the R plugin (11.5) is not the same as the Vorlent Engine version (12.0). "
       u"It cannot be used."},
      {{}, u"<no error>"},
      {{{u"Other", u"1"}, {u"Engine.Version", u""}, {u"engine.version", u"1.0"}}, u"<no error>"},
      {{{u"Engine.Version", u""}, {u"Engine.Version2", u"9"}, {u"Engine.Version", u"11.5"}},
       u"<no error>"},
  };
  for (const Case& c : cases) {
    // The engine is shared by all cases, so constants of the case before must go, or the case
    // without constants would still see a version.
    engine.ClearConstants();
    for (const auto& kv : c.constants) engine.SetConstant(kv.first, kv.second);
    EXPECT_EQ(InitError(ToolProperties("1")), c.error);
  }
}

// A full update needs UseFullUpdate to be true in any case of letters. Then UpdateMode "Full", in
// exactly this spelling, is enough, while "Quick" gives one only if no MetaInfo is stored. So True
// with Quick is full without stored text and not full with it.
TEST_F(Configured, FullUpdateComesFromTheConfigurationAndTheEngine) {
  const std::u16string stored = u"<MetaInfo connection=\"Output1\"><RecordInfo/></MetaInfo>";
  struct Case {
    std::u16string useFullUpdate;
    std::u16string updateMode;
    bool storedMetaInfo;
    bool full;
  } cases[] = {
      {u"True", u"Full", false, true},  {u"true", u"Full", true, true},
      {u"True", u"Quick", false, true}, {u"True", u"Quick", true, false},
      {u"true", u"", false, false},     {u"False", u"Full", false, false},
      {u"", u"Full", false, false},     {u"True", u"full", false, false},
  };
  for (const Case& c : cases) {
    engine.SetInitVar(u"UpdateMode", c.updateMode);
    std::u16string properties = u"<Properties><Configuration><RScript>1</RScript>";
    // An empty value stands for leaving the element out altogether, not for an element with an
    // empty value.
    if (!c.useFullUpdate.empty())
      properties += u"<UseFullUpdate value=\"" + c.useFullUpdate + u"\"/>";
    properties += u"</Configuration>" + (c.storedMetaInfo ? stored : u"") + u"</Properties>";
    RInterface tool(7, engine.Callbacks());
    tool.Init(properties.c_str());
    EXPECT_EQ(tool.FullUpdate(), c.full)
        << plugin_test::Utf8(c.useFullUpdate + u"/" + c.updateMode);
  }
}

TEST(ScriptConversion, LatinOneAsUtf8AndWideCharactersOnlyInStrings) {
  struct Case {
    std::u16string script;
    std::string bytes;
    const char* why;
  } cases[] = {
      {u"x <- 1", "x <- 1", "ASCII"},
      {u"caf\u00e9 <- '\u00e9'", "caf\xc3\xa9 <- '\xc3\xa9'", "Latin-1 anywhere, as UTF-8"},
      {u"x <- '\u03a9'", "x <- '\\u03a9'", "omega in a single-quoted string"},
      {u"x <- \"\u65e5\"", "x <- \"\\u65e5\"", "in a double-quoted string"},
      {u"x <- \"it's \u03a9\"", "x <- \"it's \\u03a9\"", "an apostrophe inside double quotes"},
      {u"x <- 'a\\'\u03a9'", "x <- 'a\\'\\u03a9'", "an escaped quote keeps the string open"},
      {u"# it's\n'x'", "# it's\n'x'", "quotes are copied"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S(RInterface::ConvertScriptToAscii(Tstr<WChar>(c.script.c_str()))), c.bytes) << c.why;
  }
  // The apostrophe in the comment opens a string that the next one closes,
  // so the omega after it stands outside any string.
  for (const char16_t* outside : {u"# \u03a9 in a comment", u"x\u03a9 <- 1", u"# it's\n'\u03a9'"})
    EXPECT_EQ(ErrorText([&] { RInterface::ConvertScriptToAscii(Tstr<WChar>(outside)); }),
              u"Vorlent R Integration does not support unicode characters outside of string "
              u"constants.");
  std::u16string big(100000, u'a');
  big += u"'\u03a9'";
  EXPECT_EQ(RInterface::ConvertScriptToAscii(Tstr<WChar>(big.c_str())).Length(), 100000u + 8u)
      << "longer than the buffer";
}

TEST(ScriptConversion, ReplaceAllAndCompareIgnoringSpaces) {
  EXPECT_EQ(S(ReplaceAll("png(VorlentReportOutput);png(VorlentReportOutput)",
                         "png(VorlentReportOutput", "VorlentGraph(2")),
            "VorlentGraph(2);VorlentGraph(2)");
  EXPECT_EQ(S(ReplaceAll("aaaa", "aa", "b")), "bb") << "non-overlapping, left to right";
  EXPECT_EQ(S(ReplaceAll("PNG(VorlentReportOutput", "png(VorlentReportOutput", "x")),
            "PNG(VorlentReportOutput")
      << "case matters";
  // An empty search text matches nothing and leaves the text as it is; a search that accepted it
  // would never move forward.
  EXPECT_EQ(S(ReplaceAll("abc", "", "x")), "abc");
  EXPECT_EQ(S(ReplaceAll("", "a", "x")), "");

  // The number of blanks between words and a line break at the end make no difference, so stored
  // XML may be laid out differently from newly built XML.
  EXPECT_EQ(CompareIgnoringSpaces(u"<a  b=\"x\"/>", u"<a b=\"x\"/>\n"), 0);
  EXPECT_NE(CompareIgnoringSpaces(u"<a b=\"x y\"/>", u"<a b=\"xy\"/>"), 0)
      << "white space inside quotes counts";
  EXPECT_LT(CompareIgnoringSpaces(u"a", u"b"), 0);
  // A result of 0 is therefore no proof of equal texts: it also comes back when one is the
  // beginning of the other.
  EXPECT_EQ(CompareIgnoringSpaces(u"abc", u"ab"), 0) << "a text that runs out compares equal";
}

// The numbers 1 to 5 give the indexes 0 to 4, whatever the case of the letters. "Output" without a
// number means the first output and "Graph" the second; other names give -1, which
// AddOutgoingConnection turns into an error.
TEST_F(Configured, OutputNamesAndUnknownOutputs) {
  RInterface tool(7, engine.Callbacks());
  struct Case {
    const char16_t* name;
    int index;
  } cases[] = {{u"Output1", 0}, {u"output3", 2},  {u"OUTPUT5", 4},  {u"Output", 0}, {u"Graph", 1},
               {u"graph", 1},   {u"Output6", -1}, {u"Output0", -1}, {u"", -1}};
  for (const Case& c : cases) EXPECT_EQ(tool.OutputIndex(c.name), c.index);
  VorlentHost::Downstream d;
  EXPECT_EQ(tool.AddOutgoingConnection(u"Graph", d.Callbacks()), 1);
  // Graph and Output2 are the same slot, so the connection is found at index 1.
  EXPECT_EQ(tool.Output(1).connections->ConnectionCount(), 1u);
  EXPECT_EQ(ErrorText([&] { tool.AddOutgoingConnection(u"Output6", d.Callbacks()); }),
            u"Unknown Output \"Output6\"");
}

// "a b", "a.b" and "a-b" all lead to the R name a.b. The first takes the name and the other two
// collide, hence two warnings. Colliding names do not make InitInput fail: it still returns 1.
TEST_F(Configured, InputsWarnOfCollidingRNamesAndCacheOnlyWhenRRuns) {
  const char16_t layout[] =
      u"<RecordInfo>\n"
      u"\t<Field name=\"a b\" type=\"Int32\"/>\n"
      u"\t<Field name=\"a.b\" type=\"Int32\"/>\n"
      u"\t<Field name=\"a-b\" type=\"V_String\" size=\"10\"/>\n"
      u"\t<Field name=\"d\" type=\"Date\"/>\n"
      u"\t<Field name=\"w\" type=\"WString\" size=\"5\"/>\n"
      u"</RecordInfo>\n";
  for (bool updateOnly : {false, true}) {
    // A new engine for each round keeps the warnings of the first from being counted in the
    // second.
    VorlentHost::Engine e;
    e.SetEcho(nullptr);
    e.SetInitVar(u"UpdateOnly", updateOnly ? u"True" : u"False");
    RInterface tool(7, e.Callbacks());
    SmartPointerRefObj<InputConnection> input = tool.AddIncomingConnection(u"in");
    EXPECT_EQ(tool.InitInput(*input, layout), 1);
    EXPECT_EQ(e.MessagesWithStatus(2).size(), 2u) << "one warning per colliding field";
    EXPECT_EQ(e.MessagesWithStatus(2)[0].text,
              u"Conversion to legal R field names will cause collisions");
    // There is one slot per field, empty for the Int32 field checked below, so a field's index can
    // be used directly. Text and date fields have a tracker, and the one for WString is wide.
    ASSERT_EQ(input->trackers.size(), 5u);
    EXPECT_FALSE(input->trackers[0]);
    EXPECT_TRUE(input->trackers[2]);
    EXPECT_TRUE(input->trackers[3]);
    EXPECT_TRUE(input->trackers[4]);
    EXPECT_TRUE(input->trackers[4]->IsWide());
    EXPECT_EQ(static_cast<bool>(input->cache), !updateOnly) << "no cache in the metadata-only pass";
  }
}

// An engine may initialise an input again: the second layout replaces the
// first (fields, trackers, cache), whether it is the same or another; one it
// refuses leaves the first as it was.
TEST_F(Configured, AnInputInitialisedAgainTakesTheNewLayout) {
  const std::u16string first =
      u"<RecordInfo>\n"
      u"\t<Field name=\"id\" type=\"Int32\"/>\n"
      u"\t<Field name=\"name\" size=\"20\" type=\"V_WString\"/>\n"
      u"</RecordInfo>\n";
  const std::u16string second =
      u"<RecordInfo>\n"
      u"\t<Field name=\"when\" type=\"Date\"/>\n"
      u"\t<Field name=\"x\" type=\"Double\"/>\n"
      u"\t<Field name=\"s\" size=\"8\" type=\"String\"/>\n"
      u"</RecordInfo>\n";
  struct Case {
    std::u16string again;
    unsigned fields;
    const char* why;
  } cases[] = {{first, 2, "the same layout again"}, {second, 3, "another layout"}};
  for (const Case& c : cases) {
    VorlentHost::Engine e;
    e.SetEcho(nullptr);
    RInterface tool(7, e.Callbacks());
    SmartPointerRefObj<InputConnection> input = tool.AddIncomingConnection(u"in");
    ASSERT_EQ(tool.InitInput(*input, first.c_str()), 1);
    ASSERT_EQ(tool.InitInput(*input, c.again.c_str()), 1) << c.why;
    RecordInfo expected;
    expected.InitFromXml(MiniXmlParser::TagInfo(c.again.c_str()));
    EXPECT_EQ(U(input->layout.GetRecordXmlMetaData(true)), U(expected.GetRecordXmlMetaData(true)))
        << c.why;
    EXPECT_EQ(input->layout.GetFixedRecordSize(), expected.GetFixedRecordSize()) << c.why;
    ASSERT_EQ(input->trackers.size(), c.fields) << c.why;
    for (unsigned i = 0; i < c.fields; ++i)
      EXPECT_EQ(static_cast<bool>(input->trackers[i]),
                FactorLevelTracker::TracksType(input->layout[i]->GetFieldType()))
          << c.why << ": field " << i;
    ASSERT_TRUE(input->cache) << c.why;
    EXPECT_EQ(input->cache->Layout(), &input->layout) << c.why;
    EXPECT_TRUE(e.Messages().empty()) << c.why << ": no renamed fields, no collisions";
  }

  RInterface tool(7, engine.Callbacks());
  SmartPointerRefObj<InputConnection> input = tool.AddIncomingConnection(u"in");
  ASSERT_EQ(tool.InitInput(*input, first.c_str()), 1);
  EXPECT_EQ(ErrorText([&] {
              tool.InitInput(*input,
                             u"<RecordInfo><Field name=\"a\" type=\"Int32\"/>"
                             u"<Field name=\"b\" type=\"Nope\"/></RecordInfo>");
            }),
            u"Unknown field type: Nope");
  ASSERT_EQ(input->layout.NumFields(), 2u) << "a refused layout leaves the first";
  EXPECT_EQ(U(input->layout.GetField(0)->GetFieldName()), u"id");
  EXPECT_EQ(input->trackers.size(), 2u);
  ASSERT_TRUE(input->cache);
  EXPECT_EQ(input->cache->Layout(), &input->layout);
}

// Names are compared without regard to case, and the first entry stays. The second call still
// returns an object of its own, so its caller has something to work with although Inputs() does
// not list it.
TEST_F(Configured, AConnectionNameIsEnteredOnce) {
  RInterface tool(7, engine.Callbacks());
  SmartPointerRefObj<InputConnection> first = tool.AddIncomingConnection(u"Data");
  SmartPointerRefObj<InputConnection> second = tool.AddIncomingConnection(u"data");
  EXPECT_EQ(tool.Inputs().size(), 1u);
  EXPECT_EQ(tool.Inputs().begin()->second.get(), first.get());
  EXPECT_NE(second.get(), first.get()) << "the duplicate lives on for its handle";
}

// Two finished inputs give (1.0 + 1.0) / 2 = 1.0. The divisor is fixed and not the number of
// inputs, so one finished input alone would give 0.5. After a cancel, both progress calls throw,
// which is how running work gets stopped.
TEST_F(Configured, InputProgressIsHalfTheSumAndCancels) {
  RInterface tool(7, engine.Callbacks());
  auto a = tool.AddIncomingConnection(u"a");
  auto b = tool.AddIncomingConnection(u"b");
  a->progress = 1.0;
  b->progress = 1.0;
  tool.UpdateInputProgress();
  ASSERT_FALSE(engine.Progress().empty());
  EXPECT_DOUBLE_EQ(engine.Progress().back().fraction, 1.0) << "summed, not averaged";
  engine.Cancel();
  EXPECT_EQ(ErrorText([&] { tool.UpdateInputProgress(); }), u"User Canceled");
  EXPECT_EQ(ErrorText([&] { tool.UpdateRunProgress(); }), u"User Canceled");
}

// The stored text is searched for the MetaInfo of the same output, and the flag is raised if that
// is missing or differs from the newly built one. Extra text counts as a difference.
TEST_F(Configured, MetaInfoTextsAndTheChangedFlag) {
  RecordInfo layout;
  layout.InitFromXml(MiniXmlParser::TagInfo(
      u"<RecordInfo>\n\t<Field name=\"x\" source=\"R-DATA:\" type=\"Double\"/>\n</RecordInfo>\n"));
  const Tstr<WChar> text = RInterface::MetaInfoText(Tstr<WChar>(u"Output2"), layout);
  EXPECT_EQ(U(text), u"<MetaInfo connection=\"Output2\">\n" + U(layout.GetRecordXmlMetaData(true)) +
                         u"</MetaInfo>\n");
  RInterface tool(7, engine.Callbacks());
  // Starts as false, so the first check shows that an unchanged text leaves the flag alone.
  bool changed = false;
  const Tstr<WChar> stored = Tstr<WChar>(u"<Properties>") + text + u"</Properties>";
  Tstr<WChar> built =
      tool.BuildMetaInfoXml(layout, Tstr<WChar>(u"Output2"), Tstr<WChar>(), stored, changed);
  EXPECT_EQ(U(built), U(text));
  EXPECT_FALSE(changed) << "the same as stored";
  tool.BuildMetaInfoXml(layout, Tstr<WChar>(u"Output3"), Tstr<WChar>(), stored, changed);
  EXPECT_TRUE(changed) << "stored for another output only";
  tool.BuildMetaInfoXml(layout, Tstr<WChar>(u"Output2"), Tstr<WChar>(u"<x/>"), stored, changed);
  EXPECT_TRUE(changed) << "extra text";
}

}  // namespace

namespace {

TEST(ScriptThread, OnlyThePipesErrorLeavesAndEveryOtherFailureIsKept) {
  struct Case {
    std::function<void()> work;
    std::u16string kept;
    const char* why;
  } cases[] = {
      {[] {}, u"", "a good write"},
      {[] { throw std::runtime_error("no memory left"); }, u"no memory left", "a std exception"},
      {[] { throw std::runtime_error(""); }, u"An unknown error occurred in WriteScript.",
       "one without a text"},
      {[] { throw 42; }, u"An unknown error occurred in WriteScript.", "anything else"},
  };
  for (const Case& c : cases) {
    Tstr<WChar> failure;
    EXPECT_NO_THROW(GuardScriptWrite(c.work, failure)) << c.why;
    EXPECT_EQ(U(failure), c.kept) << c.why;
  }
  Tstr<WChar> failure;
  EXPECT_EQ(ErrorText([&] {
              GuardScriptWrite([] { throw Error(Tstr<WChar>("R closed its script")); }, failure);
            }),
            u"R closed its script")
      << "the pipe's Error goes on to the process manager";
  EXPECT_TRUE(failure.IsEmpty());
}

}  // namespace
