// Factor levels of an input's text, date and time fields.
#include "plugin/factor_level_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/engine.h"
#include "plugin/generic_engine_deferred.h"
#include "plugin/input_connection.h"
#include "recordlib/record_info.h"

namespace {

using namespace KBT;

// Each view handed to the narrow callback is copied into an owned string, so the result stays
// valid whatever the tracker does next. Values given to the wide callback are dropped.
std::vector<std::string> NarrowLevels(const FactorLevelTracker& t) {
  std::vector<std::string> out;
  t.ForEachLevel([&](std::string_view l) { out.emplace_back(l); }, [](std::u16string_view) {});
  return out;
}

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
  // The wide column means something for tracked types only, so IsWideType is not asked about the
  // others and their false goes unchecked.
  for (const auto& c : cases) {
    EXPECT_EQ(FactorLevelTracker::TracksType(c.type), c.tracked) << int(c.type);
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
  FactorLevelTracker tracker(f, false);
  // The last value needs its explicit length, as a plain literal would already end at the NUL. Cut
  // there it repeats "a", so these six values give four levels, and the null below adds "" as the
  // fifth.
  const std::vector<std::string> values = {"a", "\xE9", "Z", "ab", "a", std::string("a\0b", 3)};
  for (const std::string& v : values) {
    // One record is refilled for all the values, so the levels listed at the end can be right only
    // if the tracker keeps its own copy of each text.
    r->Reset();
    f->SetFromString(r.get(), v.data(), v.size());
    EXPECT_FALSE(tracker.Add(r->GetRecord()));
  }
  r->Reset();
  f->SetNull(r.get());
  tracker.Add(r->GetRecord());
  // Numbering comes after the last value is added and before codes are asked for, because one more
  // value could move the sorted positions the codes stand for.
  tracker.NumberLevels();
  EXPECT_EQ(NarrowLevels(tracker), (std::vector<std::string>{"", "Z", "a", "ab", "\xE9"}));
  // Codes are positions in the sorted list counted from 1, which leaves 0 free to say that a text
  // is no level, as for "missing" below.
  EXPECT_EQ(tracker.CodeOf(std::string_view("")), 1u);
  EXPECT_EQ(tracker.CodeOf(std::string_view("Z")), 2u);
  EXPECT_EQ(tracker.CodeOf(std::string_view("ab")), 4u);
  EXPECT_EQ(tracker.CodeOf(std::string_view("\xE9")), 5u);
  // A lookup cuts its text at the first NUL just as adding does: four characters go in, "a" is
  // looked up, and its code 3 comes back.
  EXPECT_EQ(tracker.CodeOf(std::string_view("a\0zz", 4)), 3u);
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
  // The four first units are 0x62, 0xE9, 0xD83D and 0xFF21, so U+FF21 gets the last code, 4.
  // Ordered by code point it would be third, before U+1F600.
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
  input->cache =
      SmartPointer<RecordSpillCache>(new RecordSpillCache(1, engine.Callbacks(), &input->layout));
  // Trackers are made once the layout has its fields and the cache is in place. A cache put in
  // afterwards carries no side words for the ids, which the refusal test below makes use of.
  input->CreateTrackers();
  SmartPointerRefObj<Record> r = input->layout.CreateRecord();
  char text[16];
  for (int i = 0; i < 100000; ++i) {
    int n = std::snprintf(text, sizeof text, "v%d", i);
    input->layout[0]->SetFromString(r.get(), text, static_cast<unsigned>(n));
    // The date never changes, so its tracker stays at one level. It is there to show that dropping
    // one field's tracker leaves its neighbour's alone.
    input->layout[1]->SetFromString(r.get(), "2020-01-01", 10);
    input->PushRecord(r->GetRecord());
  }
  ASSERT_TRUE(input->trackers[0]);
  // The limit is inclusive: "v0" to "v99999" are exactly 100,000 values and the tracker is still
  // held.
  EXPECT_EQ(input->trackers[0]->LevelCount(), 100000u);
  input->layout[0]->SetFromString(r.get(), "v0", 2);  // not new: still kept
  input->PushRecord(r->GetRecord());
  ASSERT_TRUE(input->trackers[0]);
  input->layout[0]->SetFromString(r.get(), "new", 3);
  input->PushRecord(r->GetRecord());
  // The slot is emptied but not removed, so trackers go on matching fields by position and the
  // date's is still at index 1.
  EXPECT_FALSE(input->trackers[0]);
  ASSERT_TRUE(input->trackers[1]);
  EXPECT_EQ(input->trackers[1]->LevelCount(), 1u);
  // 100,000 records, then the repeated "v0", then "new": the record that costs the field its
  // tracker is itself still received.
  EXPECT_EQ(input->recordsReceived, 100002);
}

// Ids are given in arrival order and kept for repeats; a null and the empty
// text are one value; after numbering, each id maps to the value's position
// in sort order (the code CodeOf finds for the value).
TEST(FactorLevelTracker, IdsFollowArrivalAndCodesFollowOrder) {
  RecordInfo layout;
  const FieldBase* f = layout.AddField(WStringNoCase(u"t"), E_FT_V_String, 100);
  SmartPointerRefObj<Record> r = layout.CreateRecord();
  FactorLevelTracker tracker(f, false);
  const struct {
    const char* value;  // null: a null value
    uint32_t id;
    bool isNew;
  } arrivals[] = {
      {"m", 0, true},  {"", 1, true},  {nullptr, 1, false}, {"b", 2, true},
      {"m", 0, false}, {"z", 3, true}, {"", 1, false},      {"b", 2, false},
  };
  for (const auto& a : arrivals) {
    r->Reset();
    if (a.value)
      f->SetFromString(r.get(), a.value, std::strlen(a.value));
    else
      f->SetNull(r.get());
    // For a new value the probe already carries the id that Insert will give it, the count of
    // distinct values so far. "b" arrives fourth but gets 2, because the null before it was a
    // repeat of "".
    FactorLevelTracker::Probe p = tracker.Find(r->GetRecord());
    EXPECT_EQ(p.id, a.id) << (a.value ? a.value : "null");
    EXPECT_EQ(p.isNew, a.isNew) << (a.value ? a.value : "null");
    // Insert is called for repeats as well, with a probe that says so. The count of 4 after eight
    // arrivals shows that these add nothing.
    EXPECT_FALSE(tracker.Insert(r->GetRecord(), p));
  }
  EXPECT_EQ(tracker.LevelCount(), 4u);
  tracker.NumberLevels();
  EXPECT_EQ(NarrowLevels(tracker), (std::vector<std::string>{"", "b", "m", "z"}));
  // Sorted, the values are "", b, m, z. "m" came first and has id 0 but stands third, so its code
  // is 3; "" has id 1 and code 1.
  const uint32_t codeOfId[] = {3, 1, 2, 4};  // m, "", b, z
  for (uint32_t id = 0; id < 4; ++id) EXPECT_EQ(tracker.CodeOfId(id), codeOfId[id]) << id;
  EXPECT_EQ(tracker.CodeOf(std::string_view("m")), 3u);
  EXPECT_EQ(tracker.CodeOf(std::string_view("")), 1u);
}

// Many values, each arriving several times in a scrambled order, through
// the table's growth: every repeat finds its first id, and the codes are the
// sorted positions.
TEST(FactorLevelTracker, ManyValuesKeepTheirIdsThroughGrowth) {
  RecordInfo layout;
  const FieldBase* f = layout.AddField(WStringNoCase(u"w"), E_FT_V_WString, 20);
  SmartPointerRefObj<Record> r = layout.CreateRecord();
  FactorLevelTracker tracker(f, true);
  const int kValues = 5000;
  std::vector<std::u16string> byId;
  // 7919 and 5000 share no factor, so k from 0 to 4999 gives each number below 5000 once, out of
  // order: k=1 gives "v2919" and k=2 gives "v838". The first pass therefore meets new values only.
  auto valueOf = [](int k) {
    std::u16string v = u"v";
    for (char c : std::to_string((k * 7919) % 5000)) v += static_cast<char16_t>(c);
    return v;
  };
  for (int pass = 0; pass < 3; ++pass) {
    for (int k = 0; k < kValues; ++k) {
      // The second pass runs backwards, so a repeat is not found merely because it arrives in the
      // order of insertion.
      const std::u16string v = valueOf(pass == 1 ? kValues - 1 - k : k);
      r->Reset();
      f->SetFromString(r.get(), v.data(), v.size());
      FactorLevelTracker::Probe p = tracker.Find(r->GetRecord());
      if (pass == 0) {
        ASSERT_TRUE(p.isNew) << k;
        // Ids are dense, each new one being the number of values before it. That lets byId serve
        // as the reverse map for the later passes.
        ASSERT_EQ(p.id, byId.size());
        byId.push_back(v);
      } else {
        ASSERT_FALSE(p.isNew) << k;
        ASSERT_EQ(byId[p.id], v);
      }
      tracker.Insert(r->GetRecord(), p);
    }
  }
  ASSERT_EQ(tracker.LevelCount(), static_cast<size_t>(kValues));
  tracker.NumberLevels();
  std::vector<std::u16string> sorted = byId;
  // The standard string order compares UTF-16 units, the order expected of a wide tracker, so it
  // gives an independent answer to check against.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(WideLevels(tracker), sorted);
  for (uint32_t id = 0; id < byId.size(); ++id) {
    // The values are distinct, so lower_bound lands on the value itself. Its index counts from 0
    // and codes from 1, hence the added one.
    const size_t rank = std::lower_bound(sorted.begin(), sorted.end(), byId[id]) - sorted.begin();
    ASSERT_EQ(tracker.CodeOfId(id), rank + 1) << id;
  }
}

// Each record keeps its values' ids beside it in the cache, in memory and
// after the cache went to its temp file: read back, they give every value's
// code.
TEST(FactorLevelTracker, RecordsKeepTheirIdsThroughTheTempFile) {
  for (bool spill : {false, true}) {
    VorlentHost::Engine engine;
    engine.SetEcho(nullptr);
    if (spill) engine.SetMemoryGrant(16);
    SmartPointerRefObj<InputConnection> input(new InputConnection(nullptr, Tstr<WChar>(u"in")));
    const FieldBase* n = input->layout.AddField(WStringNoCase(u"n"), E_FT_Int32);
    const FieldBase* t = input->layout.AddField(WStringNoCase(u"t"), E_FT_V_String, 64);
    const FieldBase* w = input->layout.AddField(WStringNoCase(u"w"), E_FT_WString, 8);
    input->cache =
        SmartPointer<RecordSpillCache>(new RecordSpillCache(1, engine.Callbacks(), &input->layout));
    input->CreateTrackers();
    SmartPointerRefObj<Record> r = input->layout.CreateRecord();
    const int kRecords = 60000;  // past the cache's own block
    // The remainder takes 977 different values, so 60,000 records repeat each text about sixty
    // times and the tracker stays far below its limit.
    auto text = [](int i) {
      return "text " + std::to_string((i * 31) % 977) + std::string(20, 'x');
    };
    // Five lengths and three characters combine to fifteen values; i=7 gives three units of 0x401.
    auto wide = [](int i) {
      return std::u16string(1 + i % 5, static_cast<char16_t>(0x400 + i % 3));
    };
    for (int i = 0; i < kRecords; ++i) {
      r->Reset();
      n->SetFromInt32(r.get(), i);
      const std::string tv = text(i);
      t->SetFromString(r.get(), tv.data(), tv.size());
      const std::u16string wv = wide(i);
      w->SetFromString(r.get(), wv.data(), wv.size());
      input->PushRecord(r->GetRecord());
    }
    ASSERT_EQ(input->cache->HasSpilled(), spill);
    const FactorLevelTracker* tt = input->trackers[1].get();
    const FactorLevelTracker* wt = input->trackers[2].get();
    ASSERT_TRUE(tt && wt);
    EXPECT_FALSE(input->trackers[0]);
    // Only the two text fields take a side word, while trackers are indexed by field. A tracker's
    // place among the ids must therefore come from SideWord(), not from its field number.
    EXPECT_EQ(input->cache->SideWordCount(), 2u);
    // The records were cached while values were still arriving and no code was final. They hold
    // ids, which numbering now makes translatable without touching the cached records.
    input->trackers[1]->NumberLevels();
    input->trackers[2]->NumberLevels();
    for (int round = 0; round < 2; ++round) {
      input->cache->Rewind();
      const RecordData* data = nullptr;
      const uint32_t* ids = nullptr;
      int i = 0;
      for (; input->cache->Next(data, ids); ++i) {
        // The counter proves that records come back in order, which is what allows text(i) and
        // wide(i) to stand as the expected values.
        ASSERT_EQ(n->GetAsInt32(data).value, i);
        ASSERT_EQ(tt->CodeOfId(ids[tt->SideWord()]), tt->CodeOf(std::string_view(text(i))));
        ASSERT_EQ(wt->CodeOfId(ids[wt->SideWord()]), wt->CodeOf(std::u16string_view(wide(i))));
      }
      EXPECT_EQ(i, kRecords);
    }
  }
}

// A record the cache refuses is not tracked: its new value is no level.
TEST(FactorLevelTracker, ARecordTheCacheRefusesAddsNoLevel) {
  VorlentHost::Engine engine;
  engine.SetEcho(nullptr);
  SmartPointerRefObj<InputConnection> input(new InputConnection(nullptr, Tstr<WChar>(u"in")));
  const FieldBase* t = input->layout.AddField(WStringNoCase(u"t"), E_FT_String, 12);
  input->CreateTrackers();
  // A cache whose records carry no side words refuses the input's records.
  input->cache =
      SmartPointer<RecordSpillCache>(new RecordSpillCache(1, engine.Callbacks(), &input->layout));
  SmartPointerRefObj<Record> r = input->layout.CreateRecord();
  t->SetFromString(r.get(), "kept", 4);
  // Added to the cache directly, "kept" passes by both the tracker and the received count, so both
  // are expected to be 0 at the end.
  input->cache->Add(r->GetRecord());
  t->SetFromString(r.get(), "refused", 7);
  EXPECT_THROW(input->PushRecord(r->GetRecord()), Error);
  ASSERT_TRUE(input->trackers[0]);
  // A value inserted before the cache had taken its record would show here as 1. The throw also
  // leaves the tracker itself in place.
  EXPECT_EQ(input->trackers[0]->LevelCount(), 0u);
  EXPECT_EQ(input->recordsReceived, 0);
}

TEST(GenericEngineDeferred, QueuesUntilTheEngineThreadDrains) {
  VorlentHost::Engine engine;
  engine.SetEcho(nullptr);
  GenericEngine_Deferred deferred;
  EXPECT_EQ(deferred.ConvErrorLimit, GenericEngine_Deferred::kConvErrorLimit);
  EXPECT_FALSE(deferred.IsCanceled());
  // The messages are queued from a second thread. Joining it before looking at the engine makes
  // the empty list below mean that nothing was passed on, not that nothing was said yet.
  std::thread writer([&] {
    EXPECT_EQ(deferred.OutputMessage(5, u"first"), 0);
    deferred.OutputMessage(2, u"second @1");
  });
  writer.join();
  EXPECT_TRUE(engine.Messages().empty());
  // The tool id is supplied by the drain, not by the writer, and both messages go out in the order
  // they were queued. The placeholder @1 had no argument, so the text that arrives says so.
  DrainDeferredMessages(deferred, engine.Callbacks(), 9);
  auto messages = engine.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].toolId, 9);
  EXPECT_EQ(messages[0].status, 5);
  EXPECT_EQ(messages[0].text, u"first");
  EXPECT_EQ(messages[1].status, 2);
  EXPECT_EQ(messages[1].text, u"second <Missing Argument Text 1>");
  EXPECT_TRUE(deferred.IsEmpty());
  try {
    deferred.RunOnWorkerThread([](void*) {}, nullptr);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::u16string(e.GetMessage().c_str()),
              u"Threading not supported by GenericEngine_Deferred");
  }
}

}  // namespace
