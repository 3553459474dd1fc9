/*
 * Runs the sink over a host engine's callbacks and reads back what the engine recorded: messages,
 * init variables, worker jobs and cancel state. A test sets up the engine first, builds the sink
 * from its callbacks and a tool id, calls the sink, then checks the engine. The last test puts a
 * field in front of the sink, so a message travels from field to sink to engine.
 */
#include "rtool/generic_engine_vorlent.h"

#include <gtest/gtest.h>

#include <atomic>

#include "host/engine.h"
#include "recordlib/error.h"

using KBT::GenericEngine_Vorlent;
using VorlentHost::Engine;

namespace {

std::atomic<int> g_jobs{0};
// Adds the int behind arg, so the total proves both that the job ran and that its argument
// arrived: 3 added to 0 gives 3.
void Job(void* arg) {
  g_jobs.fetch_add(*static_cast<int*>(arg));
}

TEST(GenericEngineVorlent, PassesEachCallToTheEngine) {
  Engine engine;
  engine.SetEcho(nullptr);
  // The answer 7 differs from the status 5 and the tool id 12, so a mixed-up value shows.
  engine.SetMessageAnswer(5, 7);
  GenericEngine_Vorlent sink(engine.Callbacks(), 12);
  KBT::GenericEngineBase& base = sink;

  EXPECT_EQ(base.OutputMessage(5, u"F: not a number"), 7) << "the engine's answer";
  auto messages = engine.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].toolId, 12);
  EXPECT_EQ(messages[0].status, 5);
  EXPECT_EQ(messages[0].text, u"F: not a number");

  engine.SetInitVar2(u"RunMode", u"Safe");
  EXPECT_EQ(std::u16string(base.GetInitVar2(u"RunMode")), u"Safe");

  int add = 3;
  g_jobs = 0;
  base.RunOnWorkerThread(Job, &add);
  // The worker reads add through a pointer into this stack frame, so it must finish before the
  // count is checked and the test returns.
  engine.WaitForWorkers();
  EXPECT_EQ(g_jobs.load(), 3);
}

TEST(GenericEngineVorlent, IsCanceledAsksWithMinusOne) {
  Engine engine;
  engine.SetEcho(nullptr);
  GenericEngine_Vorlent sink(engine.Callbacks(), 1);
  EXPECT_FALSE(sink.IsCanceled());
  engine.Cancel();
  EXPECT_TRUE(sink.IsCanceled());
  EXPECT_TRUE(engine.Progress().empty()) << "a query is not a progress report";
}

TEST(GenericEngineVorlent, MissingGetInitVar2IsNamedError) {
  Engine engine;
  engine.SetEcho(nullptr);
  engine.SetRecordSize(104);
  GenericEngine_Vorlent sink(engine.Callbacks(), 1);
  try {
    sink.GetInitVar2(u"RunMode");
    FAIL();
  } catch (const KBT::Error& e) {
    auto m = e.GetMessage();
    EXPECT_EQ(std::u16string(m.c_str(), m.Length()),
              u"GetInitVar2 is not implemented in this version");
  }
}

TEST(GenericEngineVorlent, ConvErrorLimitZeroMeansNone) {
  Engine engine;
  engine.SetEcho(nullptr);
  // Zero, empty and non-numeric text all give -1; a leading blank is skipped, and a number past
  // the int range stops at 2147483647.
  const std::pair<const char16_t*, int> cases[] = {
      {u"0", -1}, {u"10", 10}, {u" 3", 3}, {u"", -1}, {u"x", -1}, {u"99999999999", 2147483647}};
  for (const auto& c : cases) {
    engine.SetInitVar(u"ConvErrorLimit", c.first);
    EXPECT_EQ(KBT::ReadConvErrorLimit(engine.Callbacks()), c.second);
  }
}

}  // namespace

#include "recordlib/field_string.h"

namespace {

// A field's conversion problems reach the engine through the sink: status 5
// with "<field>: <problem>" up to the limit, then one status 6.
TEST(GenericEngineVorlent, FieldConversionMessagesReachTheEngine) {
  Engine engine;
  engine.SetEcho(nullptr);
  GenericEngine_Vorlent sink(engine.Callbacks(), 2);
  sink.ConvErrorLimit = 2;
  KBT::Field_V_String field(KBT::WStringNoCase(u"Name"), 10, -1, KBT::E_FT_V_String);
  field.SetEngine(&sink);
  // With a limit of 2, the third report yields the limit text in place of its own, hence three
  // messages and not four.
  for (int i = 0; i < 3; ++i) field.ReportFieldConversionError(u"not a number");
  auto m = engine.Messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].status, 5);
  EXPECT_EQ(m[0].text, u"Name: not a number");
  EXPECT_EQ(m[1].status, 5);
  EXPECT_EQ(m[2].status, 6);
  EXPECT_EQ(m[2].text, u"Name: Field Conversion Error Limit Reached");
  EXPECT_EQ(m[2].toolId, 2);
}

}  // namespace
