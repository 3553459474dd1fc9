// Record chunks and images from R, written to an output's pipe the way R
// writes them, read by the output's consumer and pushed downstream through
// the stand-in engine's connections.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/downstream.h"
#include "host/engine.h"
#include "platform/tick_count.h"
#include "plugin/data_named_pipe_consumer.h"
#include "plugin/graph_named_pipe_consumer.h"
#include "recordlib/latin1.h"
#include "recordlib/mini_xml_parser.h"
#include "rtool/generic_engine_vorlent.h"
#include "rtool/image_snippet.h"
#include "rtool/tests/named_pipe_test_support.h"
#include "spatial/data_map_object_value.h"
#include "vqdb/file_vqdb_streaming.h"

namespace {

using namespace KBT;
using pipetest::Bytes;

std::string Narrow(const std::u16string& t) {
  Tstr<char> a = ConvertToAString(t.c_str(), static_cast<long long>(t.size()));
  return std::string(a.c_str(), a.Length());
}

std::string Text(const Error& e) {
  return Narrow(e.GetMessage().c_str());
}

// The run as the consumers see it, over the stand-in engine.
class TestRun : public OutputRun {
 public:
  explicit TestRun(VorlentHost::Engine& engine) : engine_(engine), sink_(engine.Callbacks(), 4) {}
  Tstr<WChar> MetaInfoXml(const Tstr<WChar>& connectionName, RecordInfo& layout) override {
    Tstr<WChar> text(u"<MetaInfo connection=\"");
    text += connectionName;
    text += u"\">\n";
    text += layout.GetRecordXmlMetaData(true);
    text += u"</MetaInfo>\n";
    return text;
  }
  // Sends the text to the engine as a message and then initialises the connections with it.
  // Counting MT_MetaInfo messages therefore tells how often an output's layout was announced.
  void SendOutputMetaInfo(OutputSlot& slot, Tstr<WChar> metaInfo) override {
    sink_.OutputMessage(MT_MetaInfo, metaInfo.c_str());
    slot.connections->Init(metaInfo.c_str());
  }
  GenericEngineBase* MessageSink() override { return &sink_; }
  // Counts first and throws after, so with a limit of 3 the third call is counted and then
  // cancels. The exception is the run's only means here of stopping a consumer.
  void ReportRunProgressIfDue() override {
    ++reports;
    if (cancelAfterReports && reports >= cancelAfterReports) throw Error(u"cancelled by the run");
  }
  // The fixture's run is shared by all the cases of a test, so a case that counts reports sets
  // this back to 0 first.
  int reports = 0;
  int cancelAfterReports = 0;  // 0: never

 private:
  VorlentHost::Engine& engine_;
  GenericEngine_Vorlent sink_;
};

// R's side of one output's pipe: chunks as the bridge writes them.
struct ChunkWriter {
  RecordInfo layout;
  std::u16string xml;
  SmartPointerRefObj<Record> record;
  explicit ChunkWriter(const std::vector<std::u16string>& fields) {
    xml = u"<RecordInfo>\n";
    for (const auto& f : fields) xml += f;
    xml += u"</RecordInfo>\n";
    MiniXmlParser::TagInfo text(xml.c_str());
    // The writer's own layout is read from the very XML it sends, so the record bytes in a row
    // match the layout the consumer is told about.
    layout.InitFromXml(text, nullptr, false);
    record = layout.CreateRecord();
  }
  const FieldBase* F(unsigned i) const { return layout[i]; }
  Record* R() { return record.get(); }
  Bytes bytes;
  // A chunk starts with the count of UTF-16 units in four bytes, then the units at two bytes each,
  // with no terminator. The count is of units, not bytes.
  void Layout() {
    uint32_t n = static_cast<uint32_t>(xml.size());
    Raw(&n, 4);
    Raw(xml.data(), xml.size() * 2);
  }
  // A row is the flag 4 followed by the record's bytes as they lie in memory. The record is then
  // reset, so a row's fields have to be set anew before each call.
  void Row() {
    bytes.push_back(4);
    Raw(RecordBytes(record->GetRecord()), static_cast<size_t>(record->TotalSize()));
    record->Reset();
  }
  // The flag 5 stands where a row's 4 would and ends the chunk. Another Layout() may follow in the
  // same bytes.
  void End() { bytes.push_back(5); }
  void Raw(const void* p, size_t n) {
    const uint8_t* c = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), c, c + n);
  }
};

std::u16string Utf8Units(const std::string& utf8) {
  std::u16string units;
  // Each UTF-8 byte becomes one unit, so C3 A9 gives 0x00C3 and 0x00A9, and the consumer has to
  // decode it. The unsigned type matters: a signed char would be extended to 0xFFC3.
  for (unsigned char c : utf8) units.push_back(c);
  return units;
}

// The clock the consumers read in these tests. It stands still unless a test moves it, which makes
// the number of progress reports predictable.
uint64_t g_ticks = 0;
uint64_t FakeTicks() {
  return g_ticks;
}

// An output of its own, with its own downstream tool, its pipe armed as a
// run arms it.
struct SideOutput {
  SideOutput(const pipetest::PipeDir& dir, const char16_t* name, const char* pipe)
      : path(dir.Pipe(pipe)) {
    slot.name = Tstr<WChar>(name);
    slot.connections = std::make_unique<OutgoingConnectionSet>(4, nullptr);
    slot.connections->Add(down.Callbacks());
    // Armed twice because there are two holders to fill, the current pipe and the spare.
    ArmOutputPipe(slot.currentPipe, slot.sparePipe, path.c_str());
    ArmOutputPipe(slot.currentPipe, slot.sparePipe, path.c_str());
  }
  ~SideOutput() {
    slot.currentPipe = InboundPipeHolder();
    slot.sparePipe = InboundPipeHolder();
  }
  VorlentHost::Downstream down;
  // Declared after the downstream tool and so destroyed before it: the connections in the slot use
  // that tool's callbacks.
  OutputSlot slot;
  const std::string path;
};

class OutputConsumers : public ::testing::Test {
 protected:
  OutputConsumers() : run_(engine_) {
    engine_.SetEcho(nullptr);
    slot_.name = Tstr<WChar>(u"Output1");
    slot_.connections = std::make_unique<OutgoingConnectionSet>(4, engine_.Callbacks());
    slot_.connections->Add(downstream_.Callbacks());
    path_ = dir_.Pipe("output1");
    slot_.pipeName = Tstr<char>(path_.c_str());
    ArmOutputPipe(slot_.currentPipe, slot_.sparePipe, path_.c_str());
    ArmOutputPipe(slot_.currentPipe, slot_.sparePipe, path_.c_str());
    // A clock already well past zero makes the first record due a report at once; standing still,
    // it makes no later one due.
    g_ticks = 5000;
    SetTickSourceForTesting(FakeTicks);
  }
  ~OutputConsumers() override {
    SetTickSourceForTesting(nullptr);
    // The consumer goes first, because it was built on the slot and reads through its pipes. Only
    // then are the two pipe instances released.
    slot_.consumer = SmartPointer<InboundNamedPipeConsumer>();
    slot_.currentPipe = InboundPipeHolder();
    slot_.sparePipe = InboundPipeHolder();
  }

  // R opens the output once and keeps it open, as the bridge does.
  void Open() {
    fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  // A write may take only part of the bytes, so it is repeated from where it stopped. A failed
  // assertion leaves this helper only, not the test that called it.
  void Send(const Bytes& b) {
    size_t at = 0;
    while (at < b.size()) {
      ssize_t n = write(fd_, b.data() + at, b.size() - at);
      ASSERT_GT(n, 0);
      at += static_cast<size_t>(n);
    }
  }
  void CloseR() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // The slot owns the consumer. The returned pointer is for the test's convenience and is good
  // until the slot drops the consumer in the fixture's destructor.
  DataNamedPipeConsumer* AttachData() {
    auto* c = new DataNamedPipeConsumer(&run_, slot_);
    slot_.consumer = SmartPointer<InboundNamedPipeConsumer>(c);
    return c;
  }
  // The engine thread's passes over the output until `done`.
  void PollUntil(InboundNamedPipeConsumer* c, const std::function<bool()>& done) {
    // The condition is looked at between passes, never within one, and an Error from a pass goes
    // straight to the caller. Tests that expect an error give a condition that stays false, so
    // that only the throw ends the loop.
    while (!done()) {
      c->InputComplete();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::vector<std::u16string> Messages(int status) {
    std::vector<std::u16string> out;
    for (const auto& m : engine_.MessagesWithStatus(status)) out.push_back(m.text);
    return out;
  }

  // Declared first, so it is built before the pipes are armed and destroyed after they are
  // released, and it covers set-up and tear-down too.
  pipetest::Watchdog watchdog_{"consumer test"};
  VorlentHost::Engine engine_;
  VorlentHost::Downstream downstream_;
  TestRun run_;
  pipetest::PipeDir dir_;
  OutputSlot slot_;
  std::string path_;
  int fd_ = -1;
};

// A field for each way of treating a column: plain types, the two source markers, text to decode,
// and a last field whose name and source both hold UTF-8 bytes as separate units. Tests address
// the fields by position, so the order matters.
const std::vector<std::u16string> kMixedFields = {
    u"\t<Field name=\"n\" source=\"R-DATA:\" type=\"Int32\"/>\n",
    u"\t<Field name=\"x\" source=\"R-DATA:\" type=\"Double\"/>\n",
    u"\t<Field name=\"name\" size=\"268435455\" source=\"R-DATA:\" type=\"V_WString\"/>\n",
    u"\t<Field name=\"geo\" size=\"536870911\" source=\"R-DATA:WKT\" type=\"V_String\"/>\n",
    u"\t<Field name=\"obj\" size=\"536870911\" source=\"R-DATA:SERIAL\" type=\"V_String\"/>\n",
    u"\t<Field name=\"plain\" size=\"536870911\" source=\"R-DATA:\" type=\"V_String\"/>\n",
    u"\t<Field name=\"Gr\u00c3\u00bc\u00c3\u009f\" source=\"R-DATA:\u00c3\u00a9\" "
    u"type=\"Bool\"/>\n",
};

// Fills one row of the mixed layout.
void MixedRow(ChunkWriter& w, int n, const std::string& nameUtf8, const char* wkt,
              const char* serial, const std::string& plainUtf8) {
  // The number decides three fields: row 1 gets 1, 0.25 and true, row 2 gets 2, 0.5 and false.
  w.F(0)->SetFromInt32(w.R(), n);
  w.F(1)->SetFromDouble(w.R(), n / 4.0);
  std::u16string units = Utf8Units(nameUtf8);
  w.F(2)->SetFromString(w.R(), units.data(), units.size());
  if (wkt)
    w.F(3)->SetFromString(w.R(), wkt, std::strlen(wkt));
  else
    w.F(3)->SetNull(w.R());
  if (serial)
    w.F(4)->SetFromString(w.R(), serial, std::strlen(serial));
  else
    w.F(4)->SetNull(w.R());
  w.F(5)->SetFromString(w.R(), plainUtf8.data(), plainUtf8.size());
  w.F(6)->SetFromBool(w.R(), n % 2 == 1);
}

TEST_F(OutputConsumers, ChunksBecomeRecordsDownstream) {
  ChunkWriter w(kMixedFields);
  w.Layout();
  MixedRow(w, 1, "Gr\xC3\xBC\xC3\x9F", "POINT (1 2)", "X\nA\n3", "\xC3\xA9t\xC3\xA9");
  w.Row();
  MixedRow(w, 2, "", "POINT (1", nullptr, "plain");  // invalid WKT; no serialized object
  w.Row();
  w.End();
  // A second chunk with the same layout.
  w.Layout();
  MixedRow(w, 3, "b", "LINESTRING (0 0,1 1)", "", "z");
  w.Row();
  w.End();

  DataNamedPipeConsumer* c = AttachData();
  c->AddRowsExpected(3);
  c->InputComplete();  // R has written nothing yet
  EXPECT_EQ(downstream_.RecordCount(), 0u);
  Open();
  Send(w.bytes);
  PollUntil(c, [&] { return downstream_.RecordCount() == 3; });
  // Since polling looks at the count only between passes, the pass that delivered the third record
  // must also have taken the end flag behind it.
  EXPECT_FALSE(c->HoldsUnreadBytes());
  EXPECT_EQ(c->RowsRead(), 3);
  EXPECT_FALSE(slot_.sparePipe) << "the spare instance is let go";

  // The output layout: markers turned into types, sources decoded, names as sent.
  const RecordInfo& out = downstream_.Layout();
  ASSERT_EQ(out.NumFields(), 7u);
  const struct {
    E_FieldType type;
    std::u16string source;
  } want[] = {{E_FT_Int32, u"R-DATA:"},      {E_FT_Double, u"R-DATA:"},
              {E_FT_V_WString, u"R-DATA:"},  {E_FT_SpatialObj, u"R-DATA:WKT"},
              {E_FT_Blob, u"R-DATA:SERIAL"}, {E_FT_V_String, u"R-DATA:"},
              {E_FT_Bool, u"R-DATA:\u00e9"}};
  for (unsigned i = 0; i < 7; ++i) {
    EXPECT_EQ(out[i]->GetFieldType(), want[i].type) << i;
    EXPECT_EQ(std::u16string(out[i]->GetSource().c_str()), want[i].source) << i;
  }
  // The source of this field was decoded to one character, but its name keeps the units R sent,
  // four for the two letters.
  EXPECT_EQ(std::u16string(out[6]->GetFieldName().c_str()), u"Gr\u00c3\u00bc\u00c3\u009f");

  EXPECT_EQ(downstream_.FieldText(0, 0), u"1");
  EXPECT_EQ(downstream_.FieldText(0, 1), u"0.25");
  // Wide text arrives as one unit per UTF-8 byte and leaves decoded: the six units sent for this
  // name become four.
  EXPECT_EQ(downstream_.FieldText(0, 2), u"Gr\u00fc\u00df");
  EXPECT_EQ(downstream_.FieldText(0, 5), u"\u00e9t\u00e9");  // decoded, not left empty
  EXPECT_EQ(downstream_.FieldText(1, 3), u"<null>");         // invalid WKT
  EXPECT_EQ(downstream_.FieldText(1, 5), u"plain");
  EXPECT_EQ(downstream_.FieldText(1, 6), u"False");

  auto blobAt = [&](size_t row, unsigned field) {
    // The blob's data may point into this copy of the record, so the copy stays in a local and the
    // bytes are turned into a string before it goes.
    Bytes record = downstream_.RecordBytes(row);
    BlobVal v = out[field]->GetAsBlob(reinterpret_cast<const RecordData*>(record.data()));
    const uint8_t* p = static_cast<const uint8_t*>(v.value.data);
    return std::make_pair(v.isNull, std::string(p, p + v.value.length));
  };
  EXPECT_EQ(blobAt(0, 4), std::make_pair(false, std::string("X\nA\n3")));
  EXPECT_EQ(blobAt(1, 4), std::make_pair(false, std::string()));  // null: an empty blob
  auto geo = blobAt(0, 3);
  ASSERT_FALSE(geo.first);
  DataMapObjectValue point;
  point.SetFromBlob(geo.second.data(), static_cast<unsigned>(geo.second.size()));
  ASSERT_EQ(point.type, DataMapObjectValue::kPoint);
  EXPECT_EQ(point.point, (Point{1, 2}));
  EXPECT_EQ(blobAt(2, 3).first, false);

  EXPECT_EQ(Messages(MT_MetaInfo).size(), 1u) << "the first chunk fixes the MetaInfo";
  auto warnings = Messages(MT_Warning);
  // Only the cut-off "POINT (1" earns a warning. The null and the empty serialized objects in the
  // same chunks pass without one.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(Narrow(warnings[0]).rfind("Invalid WKT", 0), 0u) << Narrow(warnings[0]);
  // Init's own 0.0, then the first record's at once; the clock stood still after.
  EXPECT_EQ(downstream_.Progress(), (std::vector<double>{0.0, 0.0}));
  CloseR();
}

// R stalls in the middle of a chunk, at any point of it: the wait for the
// rest goes on asking the run, and the run's answer (a cancel) ends it, with
// the records before the stall handed on and no bytes held.
TEST_F(OutputConsumers, AWaitInTheMiddleOfAChunkAnswersToTheRun) {
  ChunkWriter w(kMixedFields);
  w.Layout();
  MixedRow(w, 1, "a", "POINT (1 2)", "s", "p");
  w.Row();
  // The offset of the second record's flag, from which the cases below measure. Stopping exactly
  // here leaves the consumer waiting for a flag; seven bytes more give it the flag and six bytes
  // of the record.
  const size_t firstRow = w.bytes.size();
  MixedRow(w, 2, "b", "POINT (3 4)", "t", "q");
  w.Row();
  w.End();
  const struct {
    const char* why;
    size_t sent;
    size_t pushed;
  } cases[] = {
      {"inside the layout", 10, 0},
      {"before a record's flag", firstRow, 1},
      {"inside a record", firstRow + 7, 1},
      {"before the end", w.bytes.size() - 1, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    // A stalled chunk leaves its pipe in the middle of the data, so each case gets an output of
    // its own, and its record count starts from 0.
    SideOutput side(dir_, u"Output2", "stalled");
    DataNamedPipeConsumer c(&run_, side.slot);
    run_.reports = 0;
    run_.cancelAfterReports = 3;
    // The descriptor stays open through the polling. Closed, it would mean the end of the data,
    // and the consumer would report missing bytes instead of going on waiting.
    const int fd = open(side.path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, w.bytes.data(), k.sent), static_cast<ssize_t>(k.sent));
    std::string error;
    try {
      PollUntil(&c, [] { return false; });
    } catch (const Error& e) {
      error = Text(e);
    }
    EXPECT_EQ(error, "cancelled by the run");
    EXPECT_EQ(run_.reports, 3);
    EXPECT_EQ(side.down.RecordCount(), k.pushed);
    EXPECT_FALSE(c.HoldsUnreadBytes());
    close(fd);
  }
  run_.cancelAfterReports = 0;
}

// A chunk that arrives whole, however long, answers to the run as well: its
// first record is due a report (the clock has moved on since the last), and
// the cancel that answers it ends the chunk there.
TEST_F(OutputConsumers, ALongChunkAnswersToTheRunWhileItFlows) {
  ChunkWriter w(kMixedFields);
  w.Layout();
  for (int n = 1; n <= 3; ++n) {
    MixedRow(w, n, "a", "POINT (1 2)", "s", "p");
    w.Row();
  }
  w.End();
  DataNamedPipeConsumer* c = AttachData();
  run_.cancelAfterReports = 1;
  Open();
  Send(w.bytes);
  std::string error;
  try {
    PollUntil(c, [&] { return downstream_.RecordCount() == 3; });
  } catch (const Error& e) {
    error = Text(e);
  }
  EXPECT_EQ(error, "cancelled by the run");
  // The record is pushed before the report is asked for, so the cancel finds one record delivered.
  // The two rows behind it are not delivered, and their bytes are not kept.
  EXPECT_EQ(downstream_.RecordCount(), 1u);
  EXPECT_FALSE(c->HoldsUnreadBytes());
  run_.cancelAfterReports = 0;
}

// On a clock that moves a second at each reading, a long chunk that flows
// without a pause answers to the run again and again, not only at its first
// record, and every record still goes downstream.
TEST_F(OutputConsumers, ALongChunkKeepsAnsweringToTheRun) {
  ChunkWriter w({u"\t<Field name=\"n\" source=\"R-DATA:\" type=\"Int32\"/>\n"});
  w.Layout();
  const int rows = 3000;
  for (int n = 0; n < rows; ++n) {
    w.F(0)->SetFromInt32(w.R(), n);
    w.Row();
  }
  w.End();
  // The tick count is a global, so the lambda captures nothing and can be passed as a plain
  // function. Each reading, by whoever makes it, moves the clock 1000 ticks.
  SetTickSourceForTesting([] { return g_ticks += 1000; });
  DataNamedPipeConsumer* c = AttachData();
  run_.reports = 0;
  Open();
  Send(w.bytes);
  PollUntil(c, [&] { return downstream_.RecordCount() == static_cast<size_t>(rows); });
  SetTickSourceForTesting(FakeTicks);
  // A lower bound only, because the number of reports depends on how often the consumer reads the
  // clock. A report at the first record alone would give 1.
  EXPECT_GE(run_.reports, 5) << "reports in a chunk of " << rows << " records";
  EXPECT_GE(downstream_.Progress().size(), 5u);
  CloseR();
}

TEST_F(OutputConsumers, AnEmptyChunkFixesTheLayoutAndALaterChangeIsRefused) {
  ChunkWriter a({u"\t<Field name=\"v\" size=\"100\" source=\"R-DATA:\" type=\"V_String\"/>\n"});
  a.Layout();
  a.End();
  DataNamedPipeConsumer* c = AttachData();
  Open();
  Send(a.bytes);
  // With no record to wait for, the MetaInfo text is the sign that the chunk was taken. A layout
  // followed directly by the end flag is enough to initialise the downstream tool.
  PollUntil(c, [&] { return !c->OutputMetaInfo().IsEmpty(); });
  EXPECT_EQ(downstream_.RecordCount(), 0u);
  EXPECT_TRUE(downstream_.Initialised());
  // Only the size differs.
  ChunkWriter b({u"\t<Field name=\"v\" size=\"101\" source=\"R-DATA:\" type=\"V_String\"/>\n"});
  b.Layout();
  b.F(0)->SetFromString(b.R(), "x", 1);
  b.Row();
  b.End();
  Send(b.bytes);
  try {
    PollUntil(c, [] { return false; });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(Text(e),
              "The field layout changed between subsequent calls to write.Vorlent with the same "
              "connection (Output1).");
  }
  // The layout is compared before any row of the second chunk is handed on, so its record never
  // reaches the downstream tool.
  EXPECT_EQ(downstream_.RecordCount(), 0u);
  CloseR();
}

// A source that only resembles a marker keeps the field's own type.
TEST_F(OutputConsumers, OnlyExactMarkersChangeTheType) {
  ChunkWriter w(
      {u"\t<Field name=\"a\" size=\"20\" source=\"r-data:wkt\" type=\"V_String\"/>\n",
       u"\t<Field name=\"b\" size=\"20\" source=\"R-DATA:WKTx\" type=\"V_String\"/>\n",
       u"\t<Field name=\"c\" size=\"20\" source=\"R-DATA:SERIALx\" type=\"V_String\"/>\n"});
  w.Layout();
  // The text is valid WKT on purpose: a field wrongly taken for a spatial one would convert
  // without a warning, and the type check below would be what shows it.
  for (unsigned i = 0; i < 3; ++i) w.F(i)->SetFromString(w.R(), "POINT (1 2)", 11);
  w.Row();
  w.End();
  DataNamedPipeConsumer* c = AttachData();
  Open();
  Send(w.bytes);
  PollUntil(c, [&] { return downstream_.RecordCount() == 1; });
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(downstream_.Layout()[i]->GetFieldType(), E_FT_V_String);
    EXPECT_EQ(downstream_.FieldText(0, i), u"POINT (1 2)");
  }
  CloseR();
}

// R writes "R-DATA:" and the source argument: a column of numbers or of
// characters written with the source "WKT" or "SERIAL" carries a marker too.
// Only narrow text can hold WKT or a serialized object; every other field
// keeps its own type and value.
TEST_F(OutputConsumers, AMarkerOnAFieldThatIsNotNarrowTextKeepsItsType) {
  struct Case {
    std::u16string line;
    // Each case brings its own setter, since the call that fills a field depends on its type.
    std::function<void(const FieldBase*, Record*)> set;
    E_FieldType type;
    std::u16string text;
  };
  const std::vector<Case> cases = {
      {u"\t<Field name=\"d\" source=\"R-DATA:WKT\" type=\"Double\"/>\n",
       [](const FieldBase* f, Record* r) { f->SetFromDouble(r, 2.5); }, E_FT_Double, u"2.5"},
      {u"\t<Field name=\"i\" source=\"R-DATA:SERIAL\" type=\"Int32\"/>\n",
       [](const FieldBase* f, Record* r) { f->SetFromInt32(r, 7); }, E_FT_Int32, u"7"},
      {u"\t<Field name=\"b\" source=\"R-DATA:WKT\" type=\"Bool\"/>\n",
       [](const FieldBase* f, Record* r) { f->SetFromBool(r, true); }, E_FT_Bool, u"True"},
      {u"\t<Field name=\"day\" source=\"R-DATA:SERIAL\" type=\"Date\"/>\n",
       [](const FieldBase* f, Record* r) { f->SetFromString(r, "2024-02-29", 10); }, E_FT_Date,
       u"2024-02-29"},
      {u"\t<Field name=\"w\" size=\"268435455\" source=\"R-DATA:WKT\" type=\"V_WString\"/>\n",
       [](const FieldBase* f, Record* r) {
         std::u16string units = Utf8Units("POINT (1 2) \xC3\xA9");
         f->SetFromString(r, units.data(), units.size());
       },
       E_FT_V_WString, u"POINT (1 2) \u00e9"},
      {u"\t<Field name=\"s\" size=\"268435455\" source=\"R-DATA:SERIAL\" type=\"V_WString\"/>\n",
       [](const FieldBase* f, Record* r) { f->SetFromString(r, u"X\nA", 3); }, E_FT_V_WString,
       u"X\nA"},
      {u"\t<Field name=\"f\" size=\"20\" source=\"R-DATA:WKT\" type=\"WString\"/>\n",
       [](const FieldBase* f, Record* r) { f->SetFromString(r, u"ab", 2); }, E_FT_WString, u"ab"},
  };
  std::vector<std::u16string> lines;
  // All the cases become columns of one layout, so a case's index is also its field's index in the
  // writer and downstream.
  for (const Case& k : cases) lines.push_back(k.line);
  ChunkWriter w(lines);
  w.Layout();
  for (int row = 0; row < 2; ++row) {
    for (unsigned i = 0; i < cases.size(); ++i) cases[i].set(w.F(i), w.R());
    w.Row();
  }
  w.End();
  DataNamedPipeConsumer* c = AttachData();
  Open();
  Send(w.bytes);
  try {
    PollUntil(c, [&] { return downstream_.RecordCount() == 2; });
  } catch (const Error& e) {
    FAIL() << Text(e);
  }
  for (unsigned i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(Narrow(cases[i].line));
    EXPECT_EQ(downstream_.Layout()[i]->GetFieldType(), cases[i].type);
    for (size_t row = 0; row < 2; ++row) EXPECT_EQ(downstream_.FieldText(row, i), cases[i].text);
  }
  EXPECT_TRUE(Messages(MT_Warning).empty());
  CloseR();
}

// A chunk far larger than the pipe and the read-ahead buffer, written while
// the engine thread reads.
TEST_F(OutputConsumers, ALargeChunkArrivesWhole) {
  ChunkWriter w(
      {u"\t<Field name=\"i\" source=\"R-DATA:\" type=\"Int32\"/>\n",
       u"\t<Field name=\"t\" size=\"268435455\" source=\"R-DATA:\" type=\"V_WString\"/>\n"});
  w.Layout();
  const int rows = 20000;
  for (int i = 0; i < rows; ++i) {
    w.F(0)->SetFromInt32(w.R(), i);
    // Lengths run from 0 to 96 and letters from a to z, so record boundaries fall at changing
    // offsets. Row 96 has 96 letters, each the one at 96 % 26 = 18, an "s".
    std::u16string t(static_cast<size_t>(i % 97), u'a' + i % 26);
    if (i == 7) t.assign(300000, u'z');  // one value larger than the buffer
    w.F(1)->SetFromString(w.R(), t.data(), t.size());
    w.Row();
  }
  w.End();
  DataNamedPipeConsumer* c = AttachData();
  c->AddRowsExpected(rows);
  // Writing needs its own thread: the pipe fills long before the chunk ends, and a write then
  // blocks until the polling on this thread has made room.
  std::thread r([&] {
    Open();
    Send(w.bytes);
  });
  PollUntil(c, [&] { return downstream_.RecordCount() == static_cast<size_t>(rows); });
  // Joined before the checks, since the thread works with the same descriptor that CloseR closes.
  r.join();
  EXPECT_EQ(downstream_.FieldText(rows - 1, 0), std::u16string(u"19999"));
  EXPECT_EQ(downstream_.FieldText(7, 1).size(), 300000u);
  EXPECT_EQ(downstream_.FieldText(96, 1), std::u16string(96, u'a' + 96 % 26));
  CloseR();
}

// Damaged chunks give clear errors; the records before the damage stay pushed.
TEST_F(OutputConsumers, DamagedChunksGiveClearErrors) {
  // Every damaged chunk built on this begins with one good row, so one delivered record shows that
  // the damage did not cost the rows before it.
  auto oneRow = [] {
    ChunkWriter w({u"\t<Field name=\"t\" size=\"100\" source=\"R-DATA:\" type=\"V_String\"/>\n"});
    w.Layout();
    w.F(0)->SetFromString(w.R(), "first value", 11);
    w.Row();
    return w;
  };
  struct Case {
    const char* why;
    std::function<Bytes()> bytes;
    const char* error;
    size_t pushed;
  };
  const std::vector<Case> cases = {
      {"flag",
       [&] {
         auto w = oneRow();
         w.bytes.push_back(7);
         return w.bytes;
       },
       "Error in RInterface::InputComplete() - Unexpected value from pipe", 1},
      {"cut in a record",
       [&] {
         auto w = oneRow();
         w.bytes.push_back(4);
         // Growing the bytes adds three zeros after the flag, too few for the record that the flag
         // promises.
         w.bytes.resize(w.bytes.size() + 3);
         return w.bytes;
       },
       "InboundNamedPipe::ReadFile:  Not enough bytes read.", 1},
      {"negative length",
       [&] {
         auto w = oneRow();
         w.bytes.push_back(4);
         // Four bytes for the text field come first, then the length, lowest byte first: F0 FF FF
         // FF reads as -16, the number in the message.
         w.bytes.insert(w.bytes.end(), {0, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF});
         return w.bytes;
       },
       "Record damaged: its variable data length -16 is negative.", 1},
      {"huge length",
       [&] {
         auto w = oneRow();
         w.bytes.push_back(4);
         w.bytes.insert(w.bytes.end(), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F});
         return w.bytes;
       },
       "Record too big:  Records are limited to 2147483647 bytes.", 1},
      {"length past the data",
       [&] {
         auto w = oneRow();
         w.bytes.push_back(4);
         // The length reads as 0x10000000, which is 268,435,456 and within the limit on records.
         // The fault shows only when the pipe ends before that much data has come.
         w.bytes.insert(w.bytes.end(), {0, 0, 0, 0, 0, 0, 0, 0x10});
         return w.bytes;
       },
       "InboundNamedPipe::ReadFile:  Not enough bytes read.", 1},
      {"huge layout count",
       [&] {
         // The count is huge but still allowed by the format, so the error comes from the data
         // running out after one byte. In the next case the count alone is refused.
         return Bytes{0xFF, 0xFF, 0xFF, 0x7E, 'x'};
       },
       "InboundNamedPipe::ReadFile:  Not enough bytes read.", 0},
      {"layout count beyond the format",
       [&] {
         return Bytes{0xFF, 0xFF, 0xFF, 0xFF};
       },
       "A counted text of 4294967295 characters is beyond the limit of the stream format.", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    SideOutput side(dir_, u"Output3", "damaged");
    DataNamedPipeConsumer c(&run_, side.slot);
    ASSERT_TRUE(pipetest::ClientWrite(side.path, k.bytes()));  // R writes, then ends
    try {
      // No condition and no pause are needed: the writer has already finished, so the loop runs
      // until a pass throws.
      for (;;) c.InputComplete();
    } catch (const Error& e) {
      EXPECT_EQ(Text(e), k.error);
    }
    EXPECT_EQ(side.down.RecordCount(), k.pushed);
    EXPECT_FALSE(c.HoldsUnreadBytes());
  }
}

Bytes TinyPng(uint32_t width) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // The width goes in with its highest byte first: 40 becomes 0, 0, 0, 0x28. It is the part that
  // tells one test image from another, and it turns up again in the snippet.
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(width >> s));
  b.insert(b.end(), {0, 0, 0, 1, 8, 6, 0, 0, 0, 0, 0, 0, 0});
  b.resize(b.size() + 3000, 0x55);  // more than one read
  return b;
}

TEST_F(OutputConsumers, EachImageBecomesOneSnippetRecord) {
  RecordInfo graph = MakeGraphLayout();
  Tstr<WChar> meta = run_.MetaInfoXml(slot_.name, graph);
  // The graph tests initialise the connections themselves before the first image, whereas in the
  // data tests the consumer does so from the layout in the first chunk.
  slot_.connections->Init(meta.c_str());
  auto* c = new GraphNamedPipeConsumer(&run_, slot_);
  slot_.consumer = SmartPointer<InboundNamedPipeConsumer>(c);
  const Bytes images[] = {TinyPng(40), Bytes(), TinyPng(7)};
  for (const Bytes& image : images) {
    size_t before = downstream_.RecordCount();
    // A new current instance is the sign that an image was dealt with. The record count cannot
    // serve, because the empty image adds no record.
    InboundNamedPipe* instance = slot_.currentPipe.get();
    std::thread r([&] { pipetest::ClientWrite(path_, image, 1000); });
    PollUntil(c, [&] { return slot_.currentPipe.get() != instance; });  // re-armed after the image
    r.join();
    EXPECT_EQ(downstream_.RecordCount(), before + (image.empty() ? 0 : 1));
  }
  ASSERT_EQ(downstream_.RecordCount(), 2u);
  EXPECT_EQ(std::u16string(downstream_.Layout()[0]->GetSource().c_str()), u"Report:R-Graph:");
  // The expected snippet is built from all of the image's bytes, so a lost or repeated read would
  // show as a difference, not only a wrong header.
  Tstr<char> want =
      BuildImageSnippet(images[2].data(), static_cast<uint32_t>(images[2].size()), Tstr<char>());
  EXPECT_EQ(Narrow(downstream_.FieldText(1, 0)), std::string(want.c_str(), want.Length()));
  EXPECT_NE(Narrow(downstream_.FieldText(0, 0)).find("width=\"40\""), std::string::npos);
}

// A PNG with its chunks whole: IHDR, some image data, IEND.
Bytes WholePng(uint32_t width) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(width >> s));
  b.insert(b.end(), {0, 0, 0, 1, 8, 6, 0, 0, 0, 1, 2, 3, 4});
  b.insert(b.end(), {0, 0, 0x01, 0x00, 'I', 'D', 'A', 'T'});
  // The 256 bytes match the length 0x100 given in the chunk header just above. Change one without
  // the other and the image's end is no longer found where the chunks lead.
  b.resize(b.size() + 256, 0x55);
  b.insert(b.end(), {1, 2, 3, 4, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
  return b;
}

// A JPEG in JFIF form: its header segment, one scan, its end.
Bytes WholeJpeg() {
  return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0,  16, 'J', 'F',  'I',  'F',  0,    1,
               1,    0,    0,    1,    0,  1,  0,   0,    0xFF, 0xDA, 0,    8,
               1,    1,    0,    0,    63, 0,  7,   0xFF, 0x00, 9,    0xFF, 0xD9};
}

// A whole JPEG whose first segment is not JFIF's, which reports do not take.
Bytes ExifJpeg() {
  Bytes b = WholeJpeg();
  // Only the segment's type and four letters of its name change. The lengths stay as they were, so
  // the image is still whole from start to end.
  b[3] = 0xE1;
  std::copy_n("Exif", 4, b.begin() + 6);
  return b;
}

Bytes Joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// R reaches one instance with several images when it opens the path again
// before the next instance has the path: each whole image is a record of its own;
// bytes that begin no image stay with the image they follow.
TEST_F(OutputConsumers, ImagesBackToBackOnOneInstanceBecomeRecordsOfTheirOwn) {
  const Bytes junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  // A new record needs two things: a whole image before it and the start of a usable one. TinyPng
  // has no end and so takes in the PNG behind it; the Exif image cannot start a record and stays
  // with the first PNG, yet the PNG after it gets its own.
  const struct {
    const char* why;
    std::vector<Bytes> written;  // what R wrote to the instance, in order
    std::vector<Bytes> records;  // the image of each record
  } cases[] = {
      {"three images",
       {WholePng(40), WholeJpeg(), WholePng(7)},
       {WholePng(40), WholeJpeg(), WholePng(7)}},
      {"bytes behind an image", {WholePng(40), junk}, {Joined({WholePng(40), junk})}},
      {"an image without its end",
       {TinyPng(40), WholePng(7)},
       {Joined({TinyPng(40), WholePng(7)})}},
      {"an image of a kind a report cannot show",
       {WholePng(7), ExifJpeg(), WholePng(40)},
       {Joined({WholePng(7), ExifJpeg()}), WholePng(40)}},
  };
  RecordInfo graph = MakeGraphLayout();
  Tstr<WChar> meta = run_.MetaInfoXml(slot_.name, graph);
  slot_.connections->Init(meta.c_str());
  auto* c = new GraphNamedPipeConsumer(&run_, slot_);
  slot_.consumer = SmartPointer<InboundNamedPipeConsumer>(c);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    const size_t before = downstream_.RecordCount();
    InboundNamedPipe* instance = slot_.currentPipe.get();
    // All the images go through one opening of the path, so they reach a single instance and only
    // the bytes themselves can tell where one ends.
    ASSERT_TRUE(pipetest::ClientWrite(path_, Joined(k.written), 100));
    PollUntil(c, [&] { return slot_.currentPipe.get() != instance; });
    // Compared with the count before the case, as the cases share one downstream tool. It is an
    // assertion because the loop below reads that many records.
    ASSERT_EQ(downstream_.RecordCount() - before, k.records.size());
    for (size_t i = 0; i < k.records.size(); ++i) {
      const Bytes& image = k.records[i];
      Tstr<char> want =
          BuildImageSnippet(image.data(), static_cast<uint32_t>(image.size()), Tstr<char>());
      EXPECT_EQ(Narrow(downstream_.FieldText(before + i, 0)),
                std::string(want.c_str(), want.Length()))
          << "record " << i;
    }
  }
}

TEST_F(OutputConsumers, AnImageOfAnotherKindFailsClearly) {
  auto* c = new GraphNamedPipeConsumer(&run_, slot_);
  slot_.consumer = SmartPointer<InboundNamedPipeConsumer>(c);
  // The connections were not initialised here, which does no harm: the image is refused for its
  // first bytes before there is a record to push.
  ASSERT_TRUE(pipetest::ClientWrite(path_, Bytes{'B', 'M', 0, 0, 0, 0}));
  try {
    PollUntil(c, [] { return false; });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(Text(e), "Blob is not a recognized image type.");
  }
}

}  // namespace
