// The plug-in's shared library as the engine loads it: what it exports, the
// entry point and every callback's failure handling, the profiling wrappers
// and the metadata-only pass (no R runs here).
#include "plugin/plugin_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/tests/tool_fixture.h"
#include "recordlib/record_info.h"

namespace {

using namespace plugin_test;

// Shared by Row, which builds records with it, and by the tests, which announce it through Init.
// Both sides must use the same text, since the pushed bytes carry no description of their own
// fields.
const char16_t kLayout[] =
    u"<RecordInfo>\n"
    u"\t<Field name=\"id\" type=\"Int32\"/>\n"
    u"\t<Field name=\"name\" size=\"2000\" type=\"V_WString\"/>\n"
    u"</RecordInfo>\n";

// Builds one record through the record library and returns its raw bytes, the form that Push
// takes. Field 0 is id and field 1 is name, in the order of kLayout. The bytes are copied into a
// vector because the record they point into goes away with r on return.
std::vector<uint8_t> Row(int id, const std::u16string& name) {
  KBT::RecordInfo layout;
  layout.InitFromXml(KBT::MiniXmlParser::TagInfo(kLayout));
  auto r = layout.CreateRecord();
  layout.GetField(0)->SetFromInt32(r.get(), id);
  layout.GetField(1)->SetFromString(r.get(), name.c_str());
  const uint8_t* bytes = KBT::RecordBytes(r->GetRecord());
  return std::vector<uint8_t>(bytes, bytes + r->TotalSize());
}

// An R home whose bin/R exists: enough for a tool that never starts R.
class FakeRHome {
 public:
  // The folder bin is made before the script that goes into it. Should a test start this R after
  // all, it ends with exit code 9 instead of passing for a working R.
  FakeRHome() {
    mkdir((folder_.path() + "/bin").c_str(), 0700);
    folder_.Write("bin/R", "#!/bin/sh\nexit 9\n");
  }
  const std::string& path() const { return folder_.path(); }

 private:
  TempFolder folder_;
};

// An engine value whose lookup throws a standard exception, as a broken
// engine might: whatever the plug-in does must not let it through.
const KBT::WChar* (*g_realGetInitVar)(void*, const KBT::WChar*) = nullptr;
// The single name whose lookup throws. It is a global, like the saved pointer, because the
// callback is a plain function pointer and cannot capture state.
std::u16string g_throwingName;
// Passes a null name and names other than g_throwingName on to the real lookup, so the plug-in
// works normally up to the one chosen lookup.
const KBT::WChar* ThrowingGetInitVar(void* handle, const KBT::WChar* name) {
  if (name && std::u16string(name) == g_throwingName) throw std::runtime_error("engine broke");
  return g_realGetInitVar(handle, name);
}

// Gives each test an R home and a tool run that is prepared but not yet created, so that a test
// can still change the properties or the engine before it calls Create.
class PluginEntry : public ::testing::Test {
 protected:
  PluginEntry() : run(home.path()) { run.properties = ToolProperties("cat(1)\n"); }
  // Runs before the members are destroyed, so the engine's callback table still exists when the
  // real lookup is put back. Clearing the global keeps the next test from restoring a pointer that
  // belonged to this test's engine.
  ~PluginEntry() override {
    if (g_realGetInitVar) run.engine.Callbacks()->GetInitVar = g_realGetInitVar;
    g_realGetInitVar = nullptr;
  }
  // Call this at most once per test: a second call would save ThrowingGetInitVar as the real
  // lookup, and it would then call itself without end. Tests that call it after Create rely on the
  // plug-in fetching the pointer from the engine's table at lookup time.
  void ThrowFromInitVar(const std::u16string& name) {
    g_throwingName = name;
    g_realGetInitVar = run.engine.Callbacks()->GetInitVar;
    run.engine.Callbacks()->GetInitVar = ThrowingGetInitVar;
  }

  // Must stay declared before run, whose constructor takes home.path(): members are initialised in
  // the order of declaration.
  FakeRHome home;
  ToolRun run;
};

TEST(PluginLibrary, ExportsTheEntryPointAndTheGeoJsonConversionsOnly) {
  for (const char* name : {"VorlentR", "ConvertToGeoJSON", "ConvertFromGeoJSON", "TestIsGeoJSON"})
    EXPECT_NE(Library().Symbol(name), nullptr) << name;
  // The first three are mangled C++ names, the last two plain names of callbacks. The engine gets
  // callbacks as pointers in the tool's record, so they need no exported symbol.
  for (const char* name : {"_ZN3KBT8PI_CloseEPv", "_ZN3KBT10RInterface4InitEPKDs",
                           "_ZN3KBT9MSG_NoXLEPKcPKDsS3_S3_S3_", "PI_Close", "II_Init"})
    EXPECT_EQ(Library().Symbol(name), nullptr) << name;
}

TEST(PluginLibrary, ALibraryWithoutTheEntryPointIsRefused) {
  // This path cannot be loaded at all, whereas the maths library below does load but has no
  // VorlentR symbol. Both cases must end in the same exception type.
  EXPECT_THROW(VorlentHost::PluginLibrary("/nonexistent/libVorlentRToolEngine.so"),
               std::runtime_error);
  EXPECT_THROW(VorlentHost::PluginLibrary("libm.so.6"), std::runtime_error);
}

TEST_F(PluginEntry, FillsTheToolsRecord) {
  ASSERT_TRUE(run.Create()) << run.Transcript();
  const KBT::ToolCallbacks& tool = run.Callbacks();
  EXPECT_NE(tool.Handle, nullptr);
  EXPECT_NE(tool.PI_Close, nullptr);
  EXPECT_NE(tool.PI_AddIncomingConnection, nullptr);
  EXPECT_NE(tool.PI_AddOutgoingConnection, nullptr);
  EXPECT_NE(tool.PI_PushAllRecords, nullptr);
  EXPECT_EQ(run.engine.Messages().size(), 0u) << run.Transcript();
}

// The engine must find no handle or callback to use after a failed Init. The SemiSafeOnly message
// with status 21 is sent even though the tool is then refused.
TEST_F(PluginEntry, AFailedInitReportsAndLeavesTheRecordUnfilled) {
  run.engine.SetInitVar2(u"RunMode", u"Safe");
  EXPECT_FALSE(run.Create());
  EXPECT_EQ(run.Callbacks().Handle, nullptr);
  EXPECT_EQ(run.Callbacks().PI_Close, nullptr);
  EXPECT_EQ(run.Texts(21), std::vector<std::u16string>{u"SemiSafeOnly"});
  EXPECT_EQ(run.Texts(3), std::vector<std::u16string>{
                              u"Safe Mode Error: The R tool is prohibited in the Sharetrove."});
}

// The message shows the first two parts of the engine's version, so 12.1.0 appears as 12.1.
TEST_F(PluginEntry, AnEngineOfAnotherVersionIsRefused) {
  run.engine.SetConstant(u"Engine.Version", u"12.1.0");
  EXPECT_FALSE(run.Create());
  EXPECT_EQ(run.Texts(3), std::vector<std::u16string>{
                              u"The version of the R plugin (11.5) is not the same as the Vorlent "
                              u"Engine version (12.1). It cannot be used."});
}

// The exception thrown during the settings lookup is a std::runtime_error, yet its text "engine
// broke" is not passed on: the entry point answers with its general message and a failed Create.
TEST_F(PluginEntry, TheEntryPointCatchesEverything) {
  ThrowFromInitVar(u"SettingsPath");
  EXPECT_FALSE(run.Create());
  EXPECT_EQ(run.Texts(3), std::vector<std::u16string>{u"An unknown error occurred in VorlentR."});
}

TEST_F(PluginEntry, CallbackFailuresAreReportedAndMarkTheInput) {
  ASSERT_TRUE(run.Create());
  // Starts at -1, a value neither outcome uses, so the 0 and 1 checked below must have been
  // written by the calls.
  int result = -1;
  run.AddOutput(u"Output6", &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(run.Texts(3).back(), u"Unknown Output \"Output6\"");

  // Connecting succeeds and the failure comes from closing before Init. That failure sticks to the
  // input, so the later Push is refused as well.
  VorlentHost::Upstream& early = run.AddInput(u"early", &result);
  EXPECT_EQ(result, 1);
  early.Close();
  EXPECT_EQ(run.Texts(3).back(), u"The input 'early' was not initialized.");
  EXPECT_EQ(early.Push(Row(1, u"x")), 0) << "a failed input takes no records";

  VorlentHost::Upstream& broken = run.AddInput(u"broken");
  EXPECT_EQ(broken.Init(u"<RecordInfo><Field name=\"a\" type=\"NoSuchType\"/></RecordInfo>"), 0);
  EXPECT_EQ(run.Texts(3).back(), u"Unknown field type: NoSuchType");
  EXPECT_EQ(broken.Push(Row(1, u"x")), 0);

  // Counted before the call to show that PushAllRecords adds no error of its own. With inputs
  // connected the work waits for them, and as both have failed the tool never gets done.
  const size_t errors = run.Texts(3).size();
  EXPECT_EQ(run.PushAllRecords(), 0) << "inputs are connected: nothing runs";
  EXPECT_EQ(run.Texts(3).size(), errors);
  EXPECT_FALSE(run.Done());
}

// A second II_Init replaces the input's layout: the records that follow are
// read by the new one alone, never past their end (the sanitizer build would
// catch a read beyond the engine's record).
TEST_F(PluginEntry, AnInputInitialisedTwiceTakesRecordsOfTheSecondLayout) {
  const char16_t small[] =
      u"<RecordInfo>\n"
      u"\t<Field name=\"n\" type=\"Int32\"/>\n"
      u"</RecordInfo>\n";
  KBT::RecordInfo layout;
  layout.InitFromXml(KBT::MiniXmlParser::TagInfo(small));
  auto record = layout.CreateRecord();
  ASSERT_TRUE(run.Create());
  VorlentHost::Upstream& in = run.AddInput(u"in");
  ASSERT_EQ(in.Init(kLayout), 1);
  ASSERT_EQ(in.Init(kLayout), 1);
  EXPECT_EQ(in.Push(Row(1, u"again")), 1) << "the same layout twice";
  ASSERT_EQ(in.Init(small), 1);
  for (int n : {7, -3, 1 << 30}) {
    layout.GetField(0)->SetFromInt32(record.get(), n);
    const uint8_t* bytes = KBT::RecordBytes(record->GetRecord());
    EXPECT_EQ(in.Push(std::vector<uint8_t>(bytes, bytes + record->TotalSize())), 1) << n;
  }
  EXPECT_TRUE(run.Texts(3).empty());
  EXPECT_TRUE(run.Texts(2).empty()) << "no fields renamed for a second copy";
}

TEST_F(PluginEntry, StandardExceptionsInInitAndOthersAsUnknownErrors) {
  ASSERT_TRUE(run.Create());
  VorlentHost::Upstream& in = run.AddInput(u"in");
  // Installed after Create and AddInput, so the first lookup to fail is the one inside Init. Close
  // looks up the same variable and fails too, but it reports a general text where Init reports the
  // exception's own.
  ThrowFromInitVar(u"UpdateOnly");
  EXPECT_EQ(in.Init(kLayout), 0);
  EXPECT_EQ(run.Texts(3).back(), u"engine broke") << "II_Init reports a standard exception's text";
  EXPECT_EQ(in.Push(Row(1, u"x")), 0) << "and marks the input failed";
  in.Close();
  EXPECT_EQ(run.Texts(3).back(), u"An unknown error occurred in II_Close.");
}

// Input progress is half the tool's: the inputs' fractions are summed, not
// averaged. A cancel answered there fails the input like any Error.
TEST_F(PluginEntry, InputProgressIsSummedAndACancelFailsTheInput) {
  ASSERT_TRUE(run.Create());
  VorlentHost::Upstream& a = run.AddInput(u"a");
  VorlentHost::Upstream& b = run.AddInput(u"b");
  ASSERT_EQ(a.Init(kLayout), 1);
  ASSERT_EQ(b.Init(kLayout), 1);
  a.Progress(1.0);
  b.Progress(1.0);
  ASSERT_EQ(run.engine.Progress().size(), 2u);
  EXPECT_DOUBLE_EQ(run.engine.Progress()[0].fraction, 0.5);
  EXPECT_DOUBLE_EQ(run.engine.Progress()[1].fraction, 1.0);
  EXPECT_TRUE(run.Texts(3).empty());

  run.engine.Cancel();
  a.Progress(0.5);
  EXPECT_EQ(run.Texts(3), std::vector<std::u16string>{u"User Canceled"});
  EXPECT_EQ(a.Push(Row(1, u"x")), 0) << "the cancelled input takes no more records";
  EXPECT_EQ(b.Push(Row(1, u"x")), 1) << "the other input is not marked";
}

// No input is connected, so here PushAllRecords does start the work and reaches the failing
// lookup. The whole list of errors is compared, which also proves that creating the tool reported
// none.
TEST_F(PluginEntry, PushAllRecordsReportsAnUnknownError) {
  ASSERT_TRUE(run.Create());
  ThrowFromInitVar(u"UpdateOnly");
  EXPECT_EQ(run.PushAllRecords(), 0);
  EXPECT_EQ(run.Texts(3),
            std::vector<std::u16string>{u"An unknown error occurred in PI_PushAllRecords."});
}

TEST_F(PluginEntry, ACacheThatCannotGrowRefusesFurtherRecords) {
  // Set before Create, so that the tool never sees an engine willing to grant memory.
  run.engine.SetMemoryGrant(0);
  ASSERT_TRUE(run.Create());
  VorlentHost::Upstream& in = run.AddInput(u"in");
  ASSERT_EQ(in.Init(kLayout), 1);
  // 900 characters of two bytes make 1,800 bytes of text per row and stay under the field's size
  // of 2000. The loop's limit of 10,000 rows, some 18 MB of text, ends the test even if the cache
  // never refuses.
  const std::vector<uint8_t> row = Row(1, std::u16string(900, u'x'));
  int taken = 0;
  while (taken < 10000 && in.Push(row) == 1) ++taken;
  // More than 100 rows, over 180,000 bytes of text, must fit before the refusal: a denied grant
  // does not stop the cache from the first record on.
  EXPECT_GT(taken, 100);
  EXPECT_LT(taken, 10000);
  EXPECT_EQ(run.Texts(3).back(), u"Unable to allocate memory for temp file.");
  EXPECT_EQ(in.Push(row), 0);
}

TEST_F(PluginEntry, ProfilingChargesEachCallToTheTool) {
  run.engine.SetInitVar(u"EnablePerformanceProfiling", u"True");
  run.engine.SetInitVar(u"UpdateOnly", u"True");  // no R: the metadata-only pass
  ASSERT_TRUE(run.Create());
  VorlentHost::Upstream& in = run.AddInput(u"in");
  // The expected list starts with this call, so creating the tool and adding the input must not
  // switch. Each pair is 7 for the tool and 0 for the way back.
  ASSERT_EQ(in.Init(kLayout), 1);
  in.Progress(0.5);
  in.Close();
  EXPECT_TRUE(run.Done()) << run.Transcript();
  // Init, progress and close each switch to the tool and back.
  EXPECT_EQ(run.engine.ProfileSwitches(), (std::vector<int>{7, 0, 7, 0, 7, 0}));
}

TEST_F(PluginEntry, ProfilingOnAnEngineWithoutProfileSetTool) {
  run.engine.SetInitVar(u"EnablePerformanceProfiling", u"True");
  run.engine.SetInitVar(u"UpdateOnly", u"True");
  // Makes the engine's record end just before ProfileSetTool, as in an engine that lacks this
  // member. The plug-in has to compare the size before it reads the pointer, and must do without
  // profiling although it is switched on.
  run.engine.SetRecordSize(static_cast<int32_t>(offsetof(KBT::EngineCallbacks, ProfileSetTool)));
  ASSERT_TRUE(run.Create()) << run.Transcript();
  // The return value is 0 both here and after a failure, so Done is what tells success.
  EXPECT_EQ(run.PushAllRecords(), 0);
  EXPECT_TRUE(run.Done()) << run.Transcript();
  EXPECT_TRUE(run.engine.ProfileSwitches().empty());
}

TEST_F(PluginEntry, TheMetadataOnlyPassHandsOutTheStoredMetaInfo) {
  const std::u16string output1 =
      u"<MetaInfo connection=\"Output1\"><RecordInfo>\n"
      u"\t<Field name=\"x\" type=\"Double\"/>\n</RecordInfo></MetaInfo>";
  const std::u16string output3 =
      u"<MetaInfo connection=\"Output3\"><RecordInfo>\n"
      u"\t<Field name=\"g\" size=\"2147483647\" type=\"V_WString\"/>\n</RecordInfo></MetaInfo>";
  // The script would stop with an error if R ran it, so a finished run shows that the outputs came
  // from the stored texts.
  run.properties = ToolProperties("stop('never runs')\n", false, output1 + output3);
  run.engine.SetInitVar(u"UpdateOnly", u"True");
  ASSERT_TRUE(run.Create());
  VorlentHost::Downstream& one = run.AddOutput(u"Output1");
  // Connected in lower case on purpose: the stored text for Output3 must still be found.
  VorlentHost::Downstream& three = run.AddOutput(u"output3");
  EXPECT_EQ(run.PushAllRecords(), 0);
  ASSERT_TRUE(run.Done()) << run.Transcript();
  // Status 10 carries the stored texts unchanged, in the order of the outputs.
  EXPECT_EQ(run.Texts(10), (std::vector<std::u16string>{output1, output3}));
  ASSERT_TRUE(one.Initialised());
  EXPECT_EQ(one.Layout().NumFields(), 1u);
  EXPECT_EQ(one.CloseCalls(), 1);
  EXPECT_EQ(three.Layout().GetField(0)->GetFieldType(), KBT::E_FT_V_WString);
  EXPECT_EQ(three.CloseCalls(), 1);
  EXPECT_EQ(run.engine.Progress().size(), 0u);
}

TEST_F(PluginEntry, TheMetadataOnlyPassNeedsMetaInfoForEveryConnectedOutput) {
  run.properties =
      ToolProperties("1\n", false, u"<MetaInfo connection=\"Output1\"><RecordInfo/></MetaInfo>");
  run.engine.SetInitVar(u"UpdateOnly", u"True");
  ASSERT_TRUE(run.Create());
  // This output has no stored text, while Output1 has one. A single gap is enough to fail the
  // pass, and the message gives the output's number counted from 1.
  run.AddOutput(u"Output3");
  run.AddOutput(u"Output1");
  VorlentHost::Upstream& in = run.AddInput(u"in");
  ASSERT_EQ(in.Init(kLayout), 1);
  // Closing the last open input starts the pass, so the error appears here and PushAllRecords is
  // not needed.
  in.Close();
  EXPECT_FALSE(run.Done());
  EXPECT_EQ(run.Texts(3).back(),
            u"There is no valid metadata for the outgoing connection 3.  Run the workflow to "
            u"generate valid metadata.");
}

// The tool's work happens once: neither a second input of the same name,
// closed after the first had started the work, nor a push-all call after it
// starts it again.
TEST_F(PluginEntry, TheToolWorksOnceWhateverIsCalledAfter) {
  run.properties =
      ToolProperties("1\n", false, u"<MetaInfo connection=\"Output1\"><RecordInfo/></MetaInfo>");
  run.engine.SetInitVar(u"UpdateOnly", u"True");
  ASSERT_TRUE(run.Create());
  VorlentHost::Downstream& out = run.AddOutput(u"Output1");
  VorlentHost::Upstream& first = run.AddInput(u"data");
  VorlentHost::Upstream& second = run.AddInput(u"DATA");
  ASSERT_EQ(first.Init(kLayout), 1);
  ASSERT_EQ(second.Init(kLayout), 1);
  first.Close();
  ASSERT_TRUE(run.Done()) << run.Transcript();
  second.Close();
  EXPECT_EQ(run.PushAllRecords(), 0);
  EXPECT_EQ(run.engine.MessagesWithStatus(4).size(), 1u) << run.Transcript();
  EXPECT_EQ(run.Texts(10).size(), 1u);
  EXPECT_TRUE(run.Texts(3).empty()) << run.Transcript();
  EXPECT_EQ(out.CloseCalls(), 1);
}

TEST_F(PluginEntry, RecordsPushedWhileOnlyUpdatingAreTakenAndDropped) {
  run.engine.SetInitVar(u"UpdateOnly", u"True");
  ASSERT_TRUE(run.Create());
  VorlentHost::Upstream& in = run.AddInput(u"in");
  ASSERT_EQ(in.Init(kLayout), 1);
  // The answer must be 1 although nothing is kept, since 0 is the answer of a failed input.
  EXPECT_EQ(in.Push(Row(1, u"x")), 1);
  EXPECT_EQ(in.Push(Row(2, u"y")), 1);
  in.Close();
  EXPECT_TRUE(run.Done()) << run.Transcript();
  EXPECT_TRUE(run.Texts(3).empty()) << run.Transcript();
}

}  // namespace
