/*
 * Checks how OutgoingConnectionSet fans records out to downstream connections and reports record
 * and byte counts to the engine. A typical test builds records from a MetaInfo text, adds the
 * callbacks of Downstream doubles to a set, then runs Init, PushRecord and Close in that order.
 * Results are read from two sides: the doubles tell which calls they got, and the Engine double
 * keeps the messages sent with status 50. Time comes from g_now, which stands still until a test
 * moves it, so a timed count appears at a known record.
 */
#include "rtool/outgoing_connection_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "host/downstream.h"
#include "host/engine.h"
#include "platform/tick_count.h"
#include "recordlib/error.h"
#include "recordlib/mini_xml_parser.h"
#include "recordlib/record_info.h"

using KBT::OutgoingConnectionSet;
using VorlentHost::Downstream;
using VorlentHost::Engine;

namespace {

std::atomic<uint64_t> g_now{1000};
uint64_t FakeTicks() {
  return g_now.load();
}

// Every test here runs on the fake clock.
class OutgoingConnectionSetTest : public ::testing::Test {
 protected:
  // The tick source is installed by a free call, not through the engine or the set, so it would
  // outlast the test; TearDown therefore takes FakeTicks out again. Resetting g_now keeps time
  // moved by one test from reaching the next.
  void SetUp() override {
    g_now = 1000;
    KBT::SetTickSourceForTesting(FakeTicks);
    engine.SetEcho(nullptr);
  }
  void TearDown() override { KBT::SetTickSourceForTesting(nullptr); }

  // Count messages as "records|bytes" texts, the connection name dropped.
  std::vector<std::u16string> Counts() const {
    // Status 50 selects the count messages. Each text is kept whole, so expected strings read
    // name, records, bytes, as in "Output1|3|30".
    std::vector<std::u16string> out;
    for (auto& m : engine.MessagesWithStatus(50)) out.push_back(m.text);
    return out;
  }

  Engine engine;
};

// A MetaInfo of one 9-character String field: records of 10 bytes.
const char16_t kFixedMeta[] =
    u"<MetaInfo connection=\"Output1\"><RecordInfo>\n"
    u"\t<Field name=\"a\" size=\"9\" type=\"String\"/>\n"
    u"</RecordInfo></MetaInfo>";
const char16_t kVarMeta[] =
    u"<MetaInfo connection=\"Output2\"><RecordInfo>\n"
    u"\t<Field name=\"v\" size=\"1000\" type=\"V_String\"/>\n"
    u"</RecordInfo></MetaInfo>";

// Builds rows for a one-field layout. The layout must be read from the XML before CreateRecord can
// use it. Every Make refills the same record, so push a row before making the next one.
struct Records {
  explicit Records(const char16_t* meta) {
    KBT::MiniXmlParser::TagInfo text(meta);
    layout.InitFromXml(text);
    record = layout.CreateRecord();
  }
  const KBT::RecordData* Make(const char* value) {
    record->Reset();
    layout.GetField(0)->SetFromString(record.get(), value, std::char_traits<char>::length(value));
    return record->GetRecord();
  }
  KBT::RecordInfo layout;
  KBT::SmartPointerRefObj<KBT::Record> record;
};

// The clock never moves here, so the three pushes send no timed count and Close sends the only
// message: 3 records of 10 bytes give 30. FieldText counts records from 0, so record 2 is the last
// one.
TEST_F(OutgoingConnectionSetTest, CountMessageNamesTheConnection) {
  Downstream d;
  Records r(kFixedMeta);
  OutgoingConnectionSet set(1, engine.Callbacks());
  set.Add(d.Callbacks());
  ASSERT_TRUE(set.Init(kFixedMeta));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(set.PushRecord(r.Make("abc")));
  set.Close();
  EXPECT_EQ(Counts(), std::vector<std::u16string>{u"Output1|3|30"});
  EXPECT_EQ(d.RecordCount(), 3u);
  EXPECT_EQ(d.FieldText(2, 0), u"abc");
}

TEST_F(OutgoingConnectionSetTest, VariableDataCountsItsLengthWord) {
  Downstream d;
  Records r(kVarMeta);
  OutgoingConnectionSet set(1, engine.Callbacks());
  set.Add(d.Callbacks());
  set.Init(kVarMeta);
  set.PushRecord(r.Make("ab"));          // inline: 4 + 4 + 0
  set.PushRecord(r.Make("abcdefghij"));  // item: 4 + 4 + 1 + 10
  set.Close();
  // The first record takes 8 bytes and the second 19, which gives 27.
  EXPECT_EQ(Counts(), std::vector<std::u16string>{u"Output2|2|27"});
  EXPECT_EQ(d.FieldText(1, 0), u"abcdefghij");
}

// The clock is read for each of the first 255 records and then only at every
// 256th; a timed message needs 10 seconds since the last one; Close always
// sends one.
TEST_F(OutgoingConnectionSetTest, CountThrottle) {
  struct Case {
    const char* why;
    std::set<int> clockJumpsAt;  // before pushing this record the clock moves 10 s on
    int records;
    std::vector<std::u16string> counts;
  };
  // In the second case the clock is 10 s on at record 37 and again at 255, so both send a count,
  // and Close adds the one for 300. A jump at record 300 stays unseen until record 512, the next
  // multiple of 256; a run that ends at 511 has only its closing count.
  const std::vector<Case> cases = {
      {"no time passes: only the closing count", {}, 600, {u"Output1|600|6000"}},
      {"records 1 to 255 each look at the clock",
       {37, 255},
       300,
       {u"Output1|37|370", u"Output1|255|2550", u"Output1|300|3000"}},
      {"record 300 never looks", {300}, 511, {u"Output1|511|5110"}},
      {"record 512 looks again", {300}, 512, {u"Output1|512|5120", u"Output1|512|5120"}},
      {"record 256 looks", {256}, 257, {u"Output1|256|2560", u"Output1|257|2570"}},
      {"9,999 ms is not enough", {}, 0, {u"Output1|0|0"}},
  };
  for (const auto& c : cases) {
    // A fresh engine for each case, because messages pile up in it and earlier counts would mix
    // with the expected ones.
    Engine e;
    e.SetEcho(nullptr);
    g_now = 1000;
    Downstream d;
    Records r(kFixedMeta);
    OutgoingConnectionSet set(1, e.Callbacks());
    set.Add(d.Callbacks());
    set.Init(kFixedMeta);
    for (int i = 1; i <= c.records; ++i) {
      if (c.clockJumpsAt.count(i)) g_now += 10000;
      set.PushRecord(r.Make("x"));
    }
    g_now += 9999;
    // In the 511-record case the clock is 19,999 ms past the start here, yet only the closing
    // count is expected: this call follows the every-256th rule too.
    set.ReportCounts(false);  // not 10 s since the last timed message (or the start)
    set.Close();
    std::vector<std::u16string> got;
    for (auto& m : e.MessagesWithStatus(50)) got.push_back(m.text);
    EXPECT_EQ(got, c.counts) << c.why;
  }
}

TEST_F(OutgoingConnectionSetTest, CountsOffWithoutConnectionsOrWhenSwitchedOff) {
  struct Case {
    const char* why;
    const char16_t* outputRecordCounts;
    bool connect;
    int answer;  // the engine's answer to count messages
    size_t counts;
  };
  // With the clock 10 s on before the first push, record 1 sends a timed count and Close a second
  // one, hence 2 for "Yes". An answer of -1 to the first also suppresses the closing count, hence
  // 1.
  const Case cases[] = {
      {"no connection, no anchor", u"True", false, 0, 0},
      {"OutputRecordCounts False", u"False", true, 0, 0},
      {"OutputRecordCounts lower-case f", u"false", true, 0, 0},
      {"OutputRecordCounts other text counts", u"Yes", true, 0, 2},
      {"engine answers -1: silenced after the first", u"True", true, -1, 1},
  };
  for (const auto& c : cases) {
    Engine e;
    e.SetEcho(nullptr);
    e.SetInitVar(u"OutputRecordCounts", c.outputRecordCounts);
    e.SetMessageAnswer(50, c.answer);
    g_now = 1000;
    Downstream d;
    Records r(kFixedMeta);
    OutgoingConnectionSet set(1, e.Callbacks());
    if (c.connect) set.Add(d.Callbacks());
    // Init returns whether a connection took it, so it is false when nothing was added.
    EXPECT_EQ(set.Init(kFixedMeta), c.connect) << c.why;
    g_now += 10000;
    for (int i = 0; i < 5; ++i) set.PushRecord(r.Make("x"));
    set.Close();
    EXPECT_EQ(e.MessagesWithStatus(50).size(), c.counts) << c.why;
  }
}

TEST_F(OutgoingConnectionSetTest, RefusalsAndTheirCalls) {
  // The three doubles cover the three fates of a connection: refused at Init, dropped while
  // records flow, and kept until Close.
  Downstream taker, refusesInit, refusesRecords;
  refusesInit.RefuseInit();
  refusesRecords.RefuseRecordsAfter(2);
  Records r(kFixedMeta);
  OutgoingConnectionSet set(1, engine.Callbacks());
  set.Add(refusesInit.Callbacks());
  set.Add(refusesRecords.Callbacks());
  set.Add(taker.Callbacks());
  ASSERT_TRUE(set.Init(kFixedMeta));
  EXPECT_EQ(set.ConnectionCount(), 2u);
  // The third record is refused by one double and taken by the other. PushRecord stays true as
  // long as somebody takes the record, and the refusing connection is closed and freed once.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(set.PushRecord(r.Make("y")));
  EXPECT_EQ(set.ConnectionCount(), 1u);
  set.Close();

  EXPECT_EQ(refusesInit.InitCalls(), 1);
  EXPECT_TRUE(refusesInit.Progress().empty()) << "a refused Init gets no further call";
  EXPECT_EQ(refusesInit.CloseCalls(), 0);
  EXPECT_EQ(refusesInit.FreeCalls(), 0);

  EXPECT_EQ(refusesRecords.RecordCount(), 2u);
  EXPECT_EQ(refusesRecords.Progress(), std::vector<double>{0.0}) << "dropped: no final progress";
  EXPECT_EQ(refusesRecords.CloseCalls(), 1);
  EXPECT_EQ(refusesRecords.FreeCalls(), 1);

  EXPECT_EQ(taker.RecordCount(), 4u);
  EXPECT_EQ(taker.Progress(), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(taker.CloseCalls(), 1);
  EXPECT_EQ(taker.FreeCalls(), 1);
  EXPECT_EQ(taker.Callbacks()->Handle, nullptr) << "the freed handle is cleared";
  for (auto* d : {&taker, &refusesInit, &refusesRecords}) EXPECT_TRUE(d->Faults().empty());

  set.Close();  // a second close calls nothing
  EXPECT_EQ(taker.CloseCalls(), 1);
  EXPECT_TRUE(taker.Faults().empty());
}

TEST_F(OutgoingConnectionSetTest, NobodyTakesTheRecord) {
  Downstream d;
  d.RefuseRecordsAfter(0);
  Records r(kFixedMeta);
  OutgoingConnectionSet set(1, engine.Callbacks());
  set.Add(d.Callbacks());
  set.Init(kFixedMeta);
  // The first push fails because the only connection refuses, which drops it; the second fails
  // because none is left. Close must not close the dropped connection again, so the count below
  // stays at 1.
  EXPECT_FALSE(set.PushRecord(r.Make("z")));
  EXPECT_FALSE(set.PushRecord(r.Make("z")));
  set.Close();
  EXPECT_EQ(d.CloseCalls(), 1);
}

// No connection is added, so the first Init has no taker, yet it still uses up the one call
// allowed.
TEST_F(OutgoingConnectionSetTest, SecondInitIsAnError) {
  OutgoingConnectionSet set(1, engine.Callbacks());
  set.Init(kFixedMeta);
  try {
    set.Init(kFixedMeta);
    FAIL();
  } catch (const KBT::Error& e) {
    auto m = e.GetMessage();
    EXPECT_EQ(std::u16string(m.c_str(), m.Length()),
              u"The input configuration is invalid: This connection only accepts a single input.");
  }
}

// The engine ties the anchor to the name "Output1", which must match the connection attribute in
// kFixedMeta. Init then brings the anchor in beside the added connection, so the count is 2 after
// a single Add.
TEST_F(OutgoingConnectionSetTest, AnchorDownstreamComesFirst) {
  Downstream anchored, plain;
  engine.SetAnchorDownstream(u"Output1", anchored.Callbacks());
  Records r(kFixedMeta);
  OutgoingConnectionSet set(1, engine.Callbacks());
  set.Add(plain.Callbacks());
  ASSERT_TRUE(set.Init(kFixedMeta));
  EXPECT_EQ(set.ConnectionCount(), 2u);
  set.PushRecord(r.Make("q"));
  set.Close();
  EXPECT_EQ(anchored.RecordCount(), 1u);
  EXPECT_EQ(plain.RecordCount(), 1u);
  EXPECT_EQ(anchored.FreeCalls(), 1);
  EXPECT_EQ(Counts(), std::vector<std::u16string>{u"Output1|1|10"});
}

// The anchor is enough for Init to succeed and for records to flow, but counts are sent only when
// a connection was added with Add, even at Close.
TEST_F(OutgoingConnectionSetTest, AnchorAloneSendsNoCounts) {
  Downstream anchored;
  engine.SetAnchorDownstream(u"Output1", anchored.Callbacks());
  Records r(kFixedMeta);
  OutgoingConnectionSet set(1, engine.Callbacks());
  ASSERT_TRUE(set.Init(kFixedMeta));
  set.PushRecord(r.Make("q"));
  set.Close();
  EXPECT_EQ(anchored.RecordCount(), 1u);
  EXPECT_TRUE(Counts().empty());
}

TEST_F(OutgoingConnectionSetTest, WithoutEngineOrWithAnOlderOne) {
  Downstream d;
  Records r(kFixedMeta);
  // A null engine is allowed: records still reach the connection, and there is nobody to send
  // counts to.
  OutgoingConnectionSet set(1, nullptr);
  set.Add(d.Callbacks());
  ASSERT_TRUE(set.Init(kFixedMeta));
  EXPECT_TRUE(set.PushRecord(r.Make("w")));
  set.Close();
  EXPECT_EQ(d.RecordCount(), 1u);

  engine.SetRecordSize(128);
  try {
    // The constructor itself throws, before any Add or Init, when the engine reports this record
    // size.
    OutgoingConnectionSet older(1, engine.Callbacks());
    FAIL();
  } catch (const KBT::Error& e) {
    auto m = e.GetMessage();
    EXPECT_EQ(std::u16string(m.c_str(), m.Length()),
              u"BrowseEverywhereReserveAnchor is not implemented in this version");
  }
}

}  // namespace
