// Factor levels of an input's text, date and time fields.
#include "plugin/factor_level_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/engine.h"
#include "plugin/generic_engine_deferred.h"
#include "plugin/input_connection.h"
#include "recordlib/record_info.h"

namespace {

using namespace KBT;

// ForEachLevel takes one callback for narrow levels and one for wide ones. The wide one does
// nothing here, so a wide tracker would give an empty list. Each view is copied into a string of
// its own.
std::vector<std::string> NarrowLevels(const FactorLevelTracker& t) {
  std::vector<std::string> out;
  t.ForEachLevel([&](std::string_view l) { out.emplace_back(l); }, [](std::u16string_view) {});
  return out;
}

// The counterpart for wide trackers, with the narrow callback left empty.
std::vector<std::u16string> WideLevels(const FactorLevelTracker& t) {
  std::vector<std::u16string> out;
  t.ForEachLevel([](std::string_view) {}, [&](std::u16string_view l) { out.emplace_back(l); });
  return out;
}

TEST(FactorLevelTracker, TracksTheTextDateAndTimeTypes) {
  const struct {
    E_FieldType type;
    bool tracked;
    bool wide;
  } cases[] = {
      {E_FT_String, true, false},      {E_FT_V_String, true, false}, {E_FT_Date, true, false},
      {E_FT_Time, true, false},        {E_FT_DateTime, true, false}, {E_FT_WString, true, true},
      {E_FT_V_WString, true, true},    {E_FT_Int32, false, false},   {E_FT_Int64, false, false},
      {E_FT_Double, false, false},     {E_FT_Bool, false, false},    {E_FT_Blob, false, false},
      {E_FT_SpatialObj, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FactorLevelTracker::TracksType(c.type), c.tracked) << int(c.type);
    // Width is asked just for tracked types, so the last column says nothing about the rows where
    // tracked is false.
    if (c.tracked) {
      EXPECT_EQ(FactorLevelTracker::IsWideType(c.type), c.wide) << int(c.type);
    }
  }
}

// Narrow levels sort by the bytes of their Latin-1 text: "" first, a prefix
// before its extensions, Z before a, both before accented letters; a value is
// cut at its first NUL; a null counts as "".
TEST(FactorLevelTracker, NarrowLevelsSortByUnsignedBytes) {
  RecordInfo layout;
  const FieldBase* f = layout.AddField(WStringNoCase(u"t"), E_FT_V_String, 100);
  SmartPointerRefObj<Record> r = layout.CreateRecord();
  // The second argument picks narrow or wide levels and has to suit the field's type.
  FactorLevelTracker tracker(f, false);
  // The byte 0xE9 is negative as a signed char and would then sort first; as unsigned 233 it comes
  // last. The value with a NUL is given its length, since a plain literal would stop at the NUL
  // before the test began.
  const std::vector<std::string> values = {"a", "\xE9", "Z", "ab", "a", std::string("a\0b", 3)};
  for (const std::string& v : values) {
    r->Reset();
    f->SetFromString(r.get(), v.data(), v.size());
    EXPECT_FALSE(tracker.Add(r->GetRecord()));
  }
  r->Reset();
  f->SetNull(r.get());
  tracker.Add(r->GetRecord());
  // Codes follow the sorted order, so they are given once the values are in and before CodeOf is
  // asked.
  tracker.NumberLevels();
  // Seven records give five levels: "a" came twice, the value cut at its NUL is "a" again, and the
  // null is the "".
  EXPECT_EQ(NarrowLevels(tracker), (std::vector<std::string>{"", "Z", "a", "ab", "\xE9"}));
  EXPECT_EQ(tracker.CodeOf(std::string_view("")), 1u);
  EXPECT_EQ(tracker.CodeOf(std::string_view("Z")), 2u);
  EXPECT_EQ(tracker.CodeOf(std::string_view("ab")), 4u);
  EXPECT_EQ(tracker.CodeOf(std::string_view("\xE9")), 5u);
  // A lookup is cut at the NUL just as an added value is, so four characters find the level "a",
  // code 3.
  EXPECT_EQ(tracker.CodeOf(std::string_view("a\0zz", 4)), 3u);
  // Codes start at 1, which leaves 0 to say that a text is not a level.
  EXPECT_EQ(tracker.CodeOf(std::string_view("missing")), 0u);
}

TEST(FactorLevelTracker, WideLevelsSortByUtf16Units) {
  RecordInfo layout;
  const FieldBase* f = layout.AddField(WStringNoCase(u"w"), E_FT_V_WString, 100);
  SmartPointerRefObj<Record> r = layout.CreateRecord();
  FactorLevelTracker tracker(f, true);
  // U+FF21 (fullwidth A) sorts after U+00E9; a surrogate pair (U+1F600) sorts
  // by its first unit 0xD83D, before U+FF21.
  for (std::u16string v : {u"\uFF21", u"\U0001F600", u"\u00E9", u"b"}) {
    r->Reset();
    f->SetFromString(r.get(), v.data(), v.size());
    tracker.Add(r->GetRecord());
  }
  tracker.NumberLevels();
  EXPECT_EQ(WideLevels(tracker),
            (std::vector<std::u16string>{u"b", u"\u00E9", u"\U0001F600", u"\uFF21"}));
  // By code points U+1F600 would be last and this one third; by units the order is 0x62, 0xE9,
  // 0xD83D, 0xFF21, which makes it 4.
  EXPECT_EQ(tracker.CodeOf(std::u16string_view(u"\uFF21")), 4u);
}

// At 100,000 distinct values the tracker holds on; the 100,001st makes it
// ask to be dropped, and the connection then sends the field as text.
TEST(FactorLevelTracker, GivesUpPastOneHundredThousandValues) {
  VorlentHost::Engine engine;
  engine.SetEcho(nullptr);
  SmartPointerRefObj<InputConnection> input(new InputConnection(nullptr, Tstr<WChar>(u"in")));
  input->layout.AddField(WStringNoCase(u"t"), E_FT_String, 12);
  input->layout.AddField(WStringNoCase(u"d"), E_FT_Date);
  // The cache gets the layout's address, so both fields are added first; the trackers are made
  // from the same finished layout.
  input->cache =
      SmartPointer<RecordSpillCache>(new RecordSpillCache(1, engine.Callbacks(), &input->layout));
  input->CreateTrackers();
  SmartPointerRefObj<Record> r = input->layout.CreateRecord();
  char text[16];
  // The longest text, "v99999", has six characters and fits both the buffer and the field of 12.
  // The date stays the same, so its tracker keeps a single level.
  for (int i = 0; i < 100000; ++i) {
    int n = std::snprintf(text, sizeof text, "v%d", i);
    input->layout[0]->SetFromString(r.get(), text, static_cast<unsigned>(n));
    input->layout[1]->SetFromString(r.get(), "2020-01-01", 10);
    input->PushRecord(r->GetRecord());
  }
  ASSERT_TRUE(input->trackers[0]);
  EXPECT_EQ(input->trackers[0]->LevelCount(), 100000u);
  input->layout[0]->SetFromString(r.get(), "v0", 2);  // not new: still kept
  input->PushRecord(r->GetRecord());
  ASSERT_TRUE(input->trackers[0]);
  input->layout[0]->SetFromString(r.get(), "new", 3);
  input->PushRecord(r->GetRecord());
  // Trackers are dropped one by one: the text field has lost its own, the date field keeps one.
  EXPECT_FALSE(input->trackers[0]);
  ASSERT_TRUE(input->trackers[1]);
  EXPECT_EQ(input->trackers[1]->LevelCount(), 1u);
  // The 100,000 of the loop, the repeated "v0" and the one that ended the tracker: a record counts
  // whether or not its levels are kept.
  EXPECT_EQ(input->recordsReceived, 100002);
}

TEST(GenericEngineDeferred, QueuesUntilTheEngineThreadDrains) {
  VorlentHost::Engine engine;
  engine.SetEcho(nullptr);
  GenericEngine_Deferred deferred;
  EXPECT_EQ(deferred.ConvErrorLimit, GenericEngine_Deferred::kConvErrorLimit);
  EXPECT_FALSE(deferred.IsCanceled());
  // Messages are queued from another thread than the one that drains them, which is the use this
  // class has to support.
  std::thread writer([&] {
    EXPECT_EQ(deferred.OutputMessage(5, u"first"), 0);
    deferred.OutputMessage(2, u"second @1");
  });
  writer.join();
  // The writer has finished, so an empty list means the messages were held back and not merely
  // late.
  EXPECT_TRUE(engine.Messages().empty());
  // The tool id 9 is given here; the queued messages carry none of their own.
  DrainDeferredMessages(deferred, engine.Callbacks(), 9);
  auto messages = engine.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].toolId, 9);
  EXPECT_EQ(messages[0].status, 5);
  EXPECT_EQ(messages[0].text, u"first");
  EXPECT_EQ(messages[1].status, 2);
  // The placeholder @1 had no argument, so the text says so where the argument would stand.
  EXPECT_EQ(messages[1].text, u"second <Missing Argument Text 1>");
  EXPECT_TRUE(deferred.IsEmpty());
  try {
    // There is no worker thread to hand over to, so the call has to throw; FAIL catches a quiet
    // return.
    deferred.RunOnWorkerThread([](void*) {}, nullptr);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::u16string(e.GetMessage().c_str()),
              u"Threading not supported by GenericEngine_Deferred");
  }
}

}  // namespace
