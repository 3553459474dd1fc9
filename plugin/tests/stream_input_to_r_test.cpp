// The stream an input's writer serves to R, read through the pipe's path the
// way R opens it, against bytes built from the stream format by hand.
#include "plugin/stream_input_to_r.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/engine.h"
#include "plugin/input_connection.h"
#include "recordlib/latin1.h"
#include "recordlib/mini_xml_parser.h"
#include "rtool/tests/named_pipe_test_support.h"
#include "spatial/data_map_object_value.h"
#include "vqdb/file_vqdb_streaming.h"

namespace {

using namespace KBT;
using pipetest::Bytes;

std::u16string U16(const Tstr<WChar>& t) {
  return std::u16string(t.c_str(), t.Length());
}

// The stream format's items, appended by hand.
struct StreamBytes {
  Bytes b;
  void Byte(uint8_t v) { b.push_back(v); }
  void U32(uint32_t v) { Raw(&v, 4); }
  void I64(int64_t v) { Raw(&v, 8); }
  void Raw(const void* p, size_t n) {
    const uint8_t* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
  }
  void WideText(const std::u16string& t) {
    U32(static_cast<uint32_t>(t.size()));
    Raw(t.data(), t.size() * 2);
  }
  void NarrowText(const std::string& t) {
    U32(static_cast<uint32_t>(t.size()));
    Raw(t.data(), t.size());
  }
  void Levels(const std::u16string& name, E_FieldType type, uint32_t size,
              const std::vector<std::string>& levels) {
    Byte(3);
    WideText(name);
    Byte(type);
    U32(size);
    U32(static_cast<uint32_t>(levels.size()));
    for (const std::string& l : levels) NarrowText(l);
  }
  void Record(Record* r) {
    Byte(1);
    Raw(RecordBytes(r->GetRecord()), static_cast<size_t>(r->TotalSize()));
  }
};

Bytes SpatialPoint(double x, double y) {
  DataMapObjectValue v;
  v.type = DataMapObjectValue::kPoint;
  v.point = Point{x, y};
  BlobData blob;
  v.GetAsBlob(blob, false);
  const uint8_t* p = static_cast<const uint8_t*>(blob.data);
  return Bytes(p, p + blob.length);
}

class StreamToR : public ::testing::Test {
 protected:
  StreamToR() { engine_.SetEcho(nullptr); }

  // Makes the input's layout, cache and trackers from field lines.
  void Init(const std::vector<std::u16string>& fieldLines) {
    std::u16string xml = u"<RecordInfo>\n";
    for (const auto& l : fieldLines) xml += l;
    xml += u"</RecordInfo>\n";
    input_ = new InputConnection(nullptr, Tstr<WChar>(u"in put"));
    MiniXmlParser::TagInfo text(xml.c_str());
    input_->layout.InitFromXml(text, nullptr, false);
    input_->cache = SmartPointer<RecordSpillCache>(
        new RecordSpillCache(7, engine_.Callbacks(), &input_->layout));
    input_->CreateTrackers();
    record_ = input_->layout.CreateRecord();
  }
  const FieldBase* F(unsigned i) { return input_->layout[i]; }
  Record* R() { return record_.get(); }
  void Push() {
    input_->PushRecord(record_->GetRecord());
    record_->Reset();
  }
  std::string Start() {
    std::string path = dir_.Pipe("in_0");
    input_->StartWriter(Tstr<char>(path.c_str()));
    return path;
  }
  std::vector<VorlentHost::EngineMessage> Drain() {
    input_->DrainWriterMessages(engine_.Callbacks(), 7);
    return engine_.Messages();
  }

  VorlentHost::Engine engine_;
  pipetest::Watchdog watchdog_{"stream test"};
  pipetest::PipeDir dir_;
  SmartPointerRefObj<InputConnection> input_;
  SmartPointerRefObj<Record> record_;
};

// Every kind of wire field, three records; the levels, codes, texts and
// record bytes are those the format prescribes.
TEST_F(StreamToR, ServesTheDocumentedBytes) {
  Init({u"\t<Field name=\"id\" type=\"Int32\"/>\n", u"\t<Field name=\"big\" type=\"Int64\"/>\n",
        u"\t<Field description=\"never sent\" name=\"name\" size=\"100\" source=\"src:name\" "
        u"type=\"V_String\"/>\n",
        u"\t<Field name=\"wide\" size=\"10\" type=\"WString\"/>\n",
        u"\t<Field name=\"day\" type=\"Date\"/>\n",
        u"\t<Field name=\"note\" size=\"100\" type=\"V_String\"/>\n",
        u"\t<Field name=\"geo\" size=\"2147483647\" source=\"old\" type=\"SpatialObj\"/>\n",
        u"\t<Field name=\"blob\" size=\"2147483647\" source=\"R-DATA:SERIAL\" type=\"Blob\"/>\n",
        u"\t<Field name=\"ratio\" type=\"Double\"/>\n",
        u"\t<Field name=\"flag\" type=\"Bool\"/>\n"});
  const Bytes point1 = SpatialPoint(1, 2), point2 = SpatialPoint(-1.5, 3);
  const uint8_t blob[] = {1, 2, 3, 4, 5};
  // record 0
  F(0)->SetFromInt32(R(), 1);
  F(1)->SetFromInt64(R(), 9007199254740993LL);  // 2^53 + 1: no Double holds it
  F(2)->SetFromString(R(), "b", 1);
  F(3)->SetFromString(R(), u"\u03A9", 1);
  F(4)->SetFromString(R(), "2024-01-31", 10);
  F(5)->SetFromString(R(), "\xE9t\xE9", 3);
  F(6)->SetFromBlob(R(), {static_cast<uint32_t>(point1.size()), point1.data()});
  F(7)->SetFromBlob(R(), {5, blob});
  F(8)->SetFromDouble(R(), 0.5);
  F(9)->SetFromBool(R(), true);
  Push();
  // record 1: nulls
  F(0)->SetFromInt32(R(), 2);
  for (unsigned i = 1; i < 10; ++i)
    if (i != 3 && i != 4 && i != 9) F(i)->SetNull(R());
  F(3)->SetFromString(R(), u"a", 1);
  F(4)->SetFromString(R(), "2023-12-01", 10);
  F(9)->SetFromBool(R(), false);
  Push();
  // record 2
  F(0)->SetFromInt32(R(), 3);
  F(1)->SetFromInt64(R(), -5);
  F(2)->SetFromString(R(), "a", 1);
  F(3)->SetFromString(R(), u"\u03A9", 1);
  F(4)->SetFromString(R(), "2024-01-31", 10);
  F(5)->SetFromString(R(), "plain text", 10);
  F(6)->SetFromBlob(R(), {static_cast<uint32_t>(point2.size()), point2.data()});
  F(7)->SetFromBlob(R(), {0, blob});
  F(8)->SetFromDouble(R(), 2.25);
  F(9)->SetFromBool(R(), true);
  Push();
  input_->trackers[5].reset();  // as if "note" had passed its limit

  const std::u16string wireXml =
      u"<RecordInfo>\n"
      u"\t<Field name=\"id\" type=\"Int32\"/>\n"
      u"\t<Field name=\"big\" type=\"Double\"/>\n"
      u"\t<Field name=\"name\" source=\"src:name\" type=\"Int32\"/>\n"
      u"\t<Field name=\"wide\" type=\"Int32\"/>\n"
      u"\t<Field name=\"day\" type=\"Int32\"/>\n"
      u"\t<Field name=\"note\" size=\"2147483647\" type=\"V_String\"/>\n"
      u"\t<Field name=\"geo\" size=\"2147483647\" source=\"R-DATA:WKT\" type=\"V_String\"/>\n"
      u"\t<Field name=\"blob\" size=\"2147483647\" source=\"R-DATA:SERIAL\" type=\"Blob\"/>\n"
      u"\t<Field name=\"ratio\" type=\"Double\"/>\n"
      u"\t<Field name=\"flag\" type=\"Bool\"/>\n"
      u"</RecordInfo>\n";
  RecordInfo wire;
  MiniXmlParser::TagInfo wireText(wireXml.c_str());
  wire.InitFromXml(wireText, nullptr, false);
  ASSERT_EQ(U16(BuildWireLayout(input_->layout, &input_->trackers).GetRecordXmlMetaData(true)),
            wireXml);

  StreamBytes want;
  want.WideText(wireXml);
  want.Levels(u"name", E_FT_V_String, 100, {"", "a", "b"});  // the null counts as ""
  want.Levels(u"wide", E_FT_WString, 10, {"a", "\xCE\xA9"});
  want.Levels(u"day", E_FT_Date, 10, {"2023-12-01", "2024-01-31"});
  want.Byte(0);
  want.I64(3);
  SmartPointerRefObj<Record> w = wire.CreateRecord();
  auto W = [&](unsigned i) { return wire[i]; };
  // Blob first: the copier fills the unchanged fields before the converted ones.
  W(7)->SetFromBlob(w.get(), {5, blob});
  W(0)->SetFromInt32(w.get(), 1);
  W(8)->SetFromDouble(w.get(), 0.5);
  W(9)->SetFromBool(w.get(), true);
  W(1)->SetFromDouble(w.get(), 9007199254740992.0);
  W(2)->SetFromInt32(w.get(), 3);
  W(3)->SetFromInt32(w.get(), 2);
  W(4)->SetFromInt32(w.get(), 2);
  W(5)->SetFromString(w.get(), "\xC3\xA9t\xC3\xA9", 5);
  const char wkt1[] = "POINT (1.000000 2.000000)";
  W(6)->SetFromString(w.get(), wkt1, sizeof wkt1 - 1);
  want.Record(w.get());
  w->Reset();
  W(7)->SetNull(w.get());
  W(0)->SetFromInt32(w.get(), 2);
  W(8)->SetNull(w.get());
  W(9)->SetFromBool(w.get(), false);
  W(1)->SetNull(w.get());
  W(2)->SetNull(w.get());
  W(3)->SetFromInt32(w.get(), 1);
  W(4)->SetFromInt32(w.get(), 1);
  W(5)->SetNull(w.get());
  W(6)->SetFromString(w.get(), "POINT EMPTY", 11);
  want.Record(w.get());
  w->Reset();
  W(7)->SetFromBlob(w.get(), {0, blob});
  W(0)->SetFromInt32(w.get(), 3);
  W(8)->SetFromDouble(w.get(), 2.25);
  W(9)->SetFromBool(w.get(), true);
  W(1)->SetFromDouble(w.get(), -5.0);
  W(2)->SetFromInt32(w.get(), 2);
  W(3)->SetFromInt32(w.get(), 2);
  W(4)->SetFromInt32(w.get(), 2);
  W(5)->SetFromString(w.get(), "plain text", 10);
  const char wkt2[] = "POINT (-1.500000 3.000000)";
  W(6)->SetFromString(w.get(), wkt2, sizeof wkt2 - 1);
  want.Record(w.get());
  want.Byte(2);

  std::string path = Start();
  Bytes got = pipetest::ClientRead(path);
  EXPECT_EQ(got, want.b);
  input_->StopWriter();
  EXPECT_TRUE(Drain().empty());
}

TEST_F(StreamToR, AnInputWithoutRecordsStillSendsHeaderCountAndEnd) {
  Init({u"\t<Field name=\"t\" size=\"5\" type=\"String\"/>\n"});
  std::string path = Start();
  Bytes got = pipetest::ClientRead(path);
  StreamBytes want;
  want.WideText(u"<RecordInfo>\n\t<Field name=\"t\" type=\"Int32\"/>\n</RecordInfo>\n");
  want.Levels(u"t", E_FT_String, 5, {});
  want.Byte(0);
  want.I64(0);
  want.Byte(2);
  EXPECT_EQ(got, want.b);
}

// A field with exactly 100,000 distinct values goes as a factor with all of
// them; one whose 100,001st value comes goes as text for every record, also
// for those before and values repeated after; through the temp file too.
TEST_F(StreamToR, FactorsHoldUpToOneHundredThousandLevels) {
  engine_.SetMemoryGrant(16);
  Init({u"\t<Field name=\"a\" size=\"12\" type=\"String\"/>\n",
        u"\t<Field name=\"b\" size=\"12\" type=\"String\"/>\n"});
  const int kDistinct = 100000;
  std::vector<std::string> a, b;
  for (int i = 0; i < kDistinct; ++i) {
    a.push_back("a" + std::to_string((i * 7) % kDistinct));
    b.push_back("b" + std::to_string(i));
  }
  a.push_back(a[5]);  // record 100,000: b's 100,001st value
  b.push_back("b-new");
  a.push_back("a0");  // repeats after the limit
  b.push_back("b0");
  for (size_t i = 0; i < a.size(); ++i) {
    F(0)->SetFromString(R(), a[i].data(), a[i].size());
    F(1)->SetFromString(R(), b[i].data(), b[i].size());
    Push();
  }
  ASSERT_TRUE(input_->cache->HasSpilled());
  ASSERT_TRUE(input_->trackers[0]);
  ASSERT_FALSE(input_->trackers[1]);

  const std::u16string wireXml =
      u"<RecordInfo>\n"
      u"\t<Field name=\"a\" type=\"Int32\"/>\n"
      u"\t<Field name=\"b\" size=\"2147483647\" type=\"V_String\"/>\n"
      u"</RecordInfo>\n";
  RecordInfo wire;
  MiniXmlParser::TagInfo wireText(wireXml.c_str());
  wire.InitFromXml(wireText, nullptr, false);
  std::vector<std::string> levels(a.begin(), a.begin() + kDistinct);
  std::sort(levels.begin(), levels.end());
  StreamBytes want;
  want.WideText(wireXml);
  want.Levels(u"a", E_FT_String, 12, levels);
  want.Byte(0);
  want.I64(static_cast<int64_t>(a.size()));
  SmartPointerRefObj<Record> w = wire.CreateRecord();
  for (size_t i = 0; i < a.size(); ++i) {
    w->Reset();
    const size_t code = std::lower_bound(levels.begin(), levels.end(), a[i]) - levels.begin() + 1;
    wire[0]->SetFromInt32(w.get(), static_cast<int>(code));
    wire[1]->SetFromString(w.get(), b[i].data(), b[i].size());
    want.Record(w.get());
  }
  want.Byte(2);

  std::string path = Start();
  Bytes got = pipetest::ClientRead(path);
  EXPECT_TRUE(got == want.b) << "got " << got.size() << " bytes, want " << want.b.size();
}

// R opens the pipe once per reader: a reader that stops after the header (as
// the layout reader does) and later readers each get the stream from its
// first byte, with the same codes.
TEST_F(StreamToR, EveryOpenIsServedFromTheFirstByte) {
  Init({u"\t<Field name=\"t\" size=\"20\" type=\"V_WString\"/>\n",
        u"\t<Field name=\"n\" type=\"Int64\"/>\n"});
  for (int i = 0; i < 3000; ++i) {  // more than one pipe buffer and one stream buffer
    std::u16string t = i % 2 ? u"odd" : u"even";
    F(0)->SetFromString(R(), t.data(), t.size());
    F(1)->SetFromInt64(R(), i);
    Push();
  }
  std::string path = Start();

  Vorlent::OpenVQDB::FileVQDBStreaming header;
  header.OpenForRead(Tstr<WChar>(path.c_str()));
  Tstr<WChar> xml = header.ReadWString();
  uint8_t flag = 0;
  header.Read(&flag, 1);
  EXPECT_EQ(flag, 3);
  EXPECT_EQ(U16(header.ReadWString()), u"t");
  header.Close();  // stops early, as R's layout reader does

  Bytes first = pipetest::ClientRead(path);
  Bytes partial = pipetest::ClientRead(path, 100);  // another early stop
  Bytes second = pipetest::ClientRead(path);
  ASSERT_GT(first.size(), 3000u * 13);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(std::equal(partial.begin(), partial.end(), first.begin()));

  // The whole stream as R's endpoint reads it.
  Vorlent::OpenVQDB::FileVQDBStreaming full;
  full.OpenForRead(Tstr<WChar>(path.c_str()));
  RecordInfo wire;
  MiniXmlParser::TagInfo text(full.ReadWString());
  wire.InitFromXml(text, nullptr, false);
  EXPECT_EQ(U16(wire.GetRecordXmlMetaData(true)), U16(xml));
  full.Read(&flag, 1);
  ASSERT_EQ(flag, 3);
  full.ReadWString();
  uint8_t type = 0;
  uint32_t size = 0, count = 0;
  full.Read(&type, 1);
  full.Read(&size, 4);
  full.Read(&count, 4);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::string(full.ReadAString().c_str()), "even");
  EXPECT_EQ(std::string(full.ReadAString().c_str()), "odd");
  full.Read(&flag, 1);
  EXPECT_EQ(flag, 0);
  int64_t records = 0;
  full.Read(&records, 8);
  ASSERT_EQ(records, 3000);
  SmartPointerRefObj<Record> r = wire.CreateRecord();
  for (int i = 0; i < 3000; ++i) {
    full.Read(&flag, 1);
    ASSERT_EQ(flag, 1);
    wire.Read(full, r.get());
    EXPECT_EQ(wire[0]->GetAsInt32(r->GetRecord()).value, i % 2 ? 2 : 1);
    EXPECT_EQ(wire[1]->GetAsDouble(r->GetRecord()).value, i);
  }
  full.Read(&flag, 1);
  EXPECT_EQ(flag, 2);
  full.Close();
  EXPECT_GE(input_->writer->ServesCompleted(), 3u);
  input_->StopWriter();
  EXPECT_TRUE(Drain().empty()) << "early stops are no failures";
}

TEST_F(StreamToR, ShutdownEndsAWaitForR) {
  Init({u"\t<Field name=\"n\" type=\"Int32\"/>\n"});
  std::string path = Start();
  EXPECT_TRUE(pipetest::IsFifo(path));
  input_->StopWriter();  // nobody ever opened the pipe
  EXPECT_FALSE(input_->writer);
  EXPECT_FALSE(pipetest::IsFifo(path));
}

TEST_F(StreamToR, ShutdownEndsAWriteThatRNeverReads) {
  Init({u"\t<Field name=\"t\" size=\"1000\" type=\"V_String\"/>\n"});
  std::string text(900, 'x');
  for (int i = 0; i < 500; ++i) {
    F(0)->SetFromString(R(), text.data(), text.size());
    Push();
  }
  input_->trackers[0].reset();
  std::string path = Start();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);  // opens, reads nothing
  ASSERT_GE(fd, 0);
  input_->StopWriter();
  close(fd);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(StreamToR, DestroyingTheConnectionStopsItsWriter) {
  Init({u"\t<Field name=\"n\" type=\"Int32\"/>\n"});
  std::string path = Start();
  input_ = nullptr;
  EXPECT_FALSE(pipetest::IsFifo(path));
}

// Shutdown may come at any moment of the writer's life: before its thread
// has started, while it prepares instances, while it waits for R, in the
// middle of a serve, between serves. Each time it ends the writer at once,
// takes its name off the path and reports nothing.
TEST_F(StreamToR, ShutdownAtAnyMomentEndsTheWriterQuietly) {
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    Init({u"\t<Field name=\"t\" size=\"1000\" type=\"V_String\"/>\n"});
    std::string text(700, static_cast<char>('a' + round % 26));
    for (int i = 0; i < 300; ++i) {  // more than the pipe holds
      F(0)->SetFromString(R(), text.data(), text.size());
      Push();
    }
    std::string path = Start();
    std::thread reader;
    std::atomic<bool> opened{false};
    if (round % 2) {
      // A reader that has the pipe open (and may read on) when the stop comes.
      reader = std::thread([&, path] {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        opened = true;
        if (fd < 0) return;
        uint8_t buf[512];
        for (int reads = 0; reads < round % 7 && read(fd, buf, sizeof buf) > 0; ++reads) {
        }
        close(fd);
      });
      pipetest::WaitUntil([&] { return opened.load(); });
    }
    if (round % 3) std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 5)));
    input_->StopWriter();
    EXPECT_FALSE(pipetest::IsFifo(path));
    if (reader.joinable()) reader.join();
    EXPECT_TRUE(Drain().empty());
    input_ = nullptr;
  }
}

// A serve that fails for another reason than R stopping early is reported
// through the deferred engine, and R's next open is served again.
TEST_F(StreamToR, AFailedServeIsReportedOnTheEngineThread) {
  Init({u"\t<Field name=\"geo\" size=\"2147483647\" type=\"SpatialObj\"/>\n"});
  const uint8_t damaged[] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 2, 3, 4, 5, 6, 7};
  F(0)->SetFromBlob(R(), {sizeof damaged, damaged});
  Push();
  std::string path = Start();
  // Nothing of a failed serve reaches R (the header was still in the stream
  // buffer); R sees the end of the pipe at once, each time it opens it.
  EXPECT_TRUE(pipetest::ClientRead(path).empty());
  EXPECT_TRUE(pipetest::ClientRead(path).empty());
  auto messages = Drain();  // the writer closes R's end after queuing
  input_->StopWriter();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].status, 3);
  EXPECT_FALSE(messages[0].text.empty());
  EXPECT_EQ(messages[0].text, messages[1].text);
}

// The writer is a file that can only be written: the other operations of a
// file answer as a pipe to R must, with their own messages.
TEST_F(StreamToR, TheWriterAnswersTheOtherFileOperations) {
  Init({u"\t<Field name=\"n\" type=\"Int32\"/>\n"});
  std::string path = dir_.Pipe("in_0");
  WriteToNamedPipe writer(input_->cache, Tstr<char>(path.c_str()), input_->name, 0,
                          &input_->trackers);
  EXPECT_EQ(U16(writer.GetFileName()), u"in put");
  EXPECT_TRUE(writer.IsOpen());
  EXPECT_EQ(writer.Tell(), 0);
  writer.LSeek(5);
  EXPECT_EQ(writer.Tell(), 0);
  EXPECT_FALSE(writer.IsEOF());
  EXPECT_FALSE(writer.CanSeek());
  const struct {
    const char* call;
    std::function<void()> run;
    std::u16string message;
  } refused[] = {
      {"GetFileSize", [&] { writer.GetFileSize(); }, u"GetFileSize not supported"},
      {"Read",
       [&] {
         char b[4];
         writer.Read(b, 4);
       },
       u"Read not supported"},
      {"WriteHeaderAndClose", [&] { writer.WriteHeaderAndClose("x", 1); },
       u"WriteHeaderAndClose not supported"},
  };
  for (const auto& k : refused) {
    SCOPED_TRACE(k.call);
    try {
      k.run();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(U16(e.GetMessage()), k.message);
    }
  }
  EXPECT_TRUE(pipetest::IsFifo(path)) << "the first instance waits for R";
}

// A writer whose pipe instances cannot be made while `failing` is set, as
// when the system is out of descriptors.
class FailingWriter : public WriteToNamedPipe {
 public:
  using WriteToNamedPipe::WriteToNamedPipe;
  ~FailingWriter() override { Shutdown(); }
  std::atomic<bool> failing{true};

 protected:
  OutboundNamedPipe* NewInstance() override {
    if (failing) throw NamedPipeError(u"NamedPipePipeBase::NamedPipePipeBase: no more instances");
    return WriteToNamedPipe::NewInstance();
  }
};

// A pipe instance that cannot be made is reported once and retried after a
// pause, not in a busy loop; once it can be made again, R is served again.
TEST_F(StreamToR, AnInstanceThatCannotBeMadeIsRetriedCalmly) {
  Init({u"\t<Field name=\"n\" type=\"Int32\"/>\n"});
  F(0)->SetFromInt32(R(), 42);
  Push();
  std::string path = dir_.Pipe("in_0");
  auto* failing = new FailingWriter(input_->cache, Tstr<char>(path.c_str()), input_->name, 1,
                                    &input_->trackers);
  SmartPointer<WriteToNamedPipe> writer(failing);
  std::thread thread(StreamInputToR, writer);
  Bytes first = pipetest::ClientRead(path);  // the constructor's instance still serves
  EXPECT_FALSE(first.empty());
  pipetest::WaitUntil([&] { return writer->InstanceFailures() >= 3; });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(writer->InstanceFailures(), 20u) << "retried in a busy loop";
  EXPECT_FALSE(pipetest::IsFifo(path)) << "no instance waits for R";
  failing->failing = false;
  pipetest::WaitUntil([&] { return pipetest::IsFifo(path); });
  EXPECT_EQ(pipetest::ClientRead(path), first);
  writer->Shutdown();
  thread.join();
  DrainDeferredMessages(writer->DeferredEngine(), engine_.Callbacks(), 7);
  auto messages = engine_.Messages();
  ASSERT_EQ(messages.size(), 2u) << "once while serving, once for the run of failures";
  for (const auto& m : messages) {
    EXPECT_EQ(m.status, 3);
    EXPECT_EQ(m.text, u"NamedPipePipeBase::NamedPipePipeBase: no more instances");
  }
}

// A writer whose instances fail with something other than the record
// library's Error while `failing` is set.
class ThrowingWriter : public WriteToNamedPipe {
 public:
  ThrowingWriter(SmartPointer<RecordSpillCache> cache, const Tstr<char>& pipeName,
                 const Tstr<WChar>& connectionName, const FactorLevelTrackers* trackers,
                 std::function<void()> thrower)
      : WriteToNamedPipe(std::move(cache), pipeName, connectionName, 1, trackers),
        thrower_(std::move(thrower)) {}
  ~ThrowingWriter() override { Shutdown(); }
  std::atomic<bool> failing{true};
  std::atomic<int> calls{0};

 protected:
  OutboundNamedPipe* NewInstance() override {
    ++calls;
    if (failing) thrower_();
    return WriteToNamedPipe::NewInstance();
  }

 private:
  std::function<void()> thrower_;
};

// Nothing thrown on the writer thread ends the engine's process: a standard
// exception is reported with its text, anything else as an unknown error of
// the writer, once for a run of failures, retried calmly; then R is served.
TEST_F(StreamToR, AnythingThrownOnTheWriterThreadIsReported) {
  struct Case {
    const char* why;
    std::function<void()> thrower;
    std::u16string message;
  };
  const std::vector<Case> cases = {
      {"standard exception", [] { throw std::runtime_error("no room for a pipe"); },
       u"no room for a pipe"},
      {"anything else", [] { throw 42; }, u"An unknown error occurred in StreamInputToR."},
  };
  Init({u"\t<Field name=\"n\" type=\"Int32\"/>\n"});
  F(0)->SetFromInt32(R(), 42);
  Push();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    std::string path = dir_.Pipe("in_0");
    auto* throwing = new ThrowingWriter(input_->cache, Tstr<char>(path.c_str()), input_->name,
                                        &input_->trackers, k.thrower);
    SmartPointer<WriteToNamedPipe> writer(throwing);
    std::thread thread(StreamInputToR, writer);
    pipetest::WaitUntil([&] { return throwing->calls >= 3; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(throwing->calls.load(), 20) << "retried in a busy loop";
    throwing->failing = false;
    pipetest::WaitUntil([&] { return pipetest::IsFifo(path); });
    Bytes served = pipetest::ClientRead(path);
    ASSERT_FALSE(served.empty());
    EXPECT_EQ(served.back(), 2) << "the whole stream";
    writer->Shutdown();
    thread.join();
    GenericEngine_Deferred::EngineMessage m;
    ASSERT_TRUE(writer->DeferredEngine().PopMessage(m));
    EXPECT_EQ(m.status, 3);
    EXPECT_EQ(std::u16string(m.text.c_str()), k.message);
    EXPECT_FALSE(writer->DeferredEngine().PopMessage(m)) << "once for the run of failures";
  }
}

// The record count announced is what the cache holds: a record the cache
// refused is neither counted nor tracked.
TEST_F(StreamToR, ARefusedRecordIsNotCounted) {
  engine_.SetMemoryGrant(0);  // the cache's own block is all there is
  Init({u"\t<Field name=\"t\" size=\"1000000\" type=\"V_String\"/>\n"});
  std::string big(400000, 'a');
  int refused = 0;
  for (int i = 0; i < 4; ++i) {
    big[0] = static_cast<char>('a' + i);
    F(0)->SetFromString(R(), big.data(), big.size());
    try {
      Push();
    } catch (const Error&) {
      ++refused;
      record_->Reset();
    }
  }
  ASSERT_GT(refused, 0);
  EXPECT_EQ(input_->recordsReceived, 4 - refused);
  EXPECT_EQ(input_->cache->RecordsStored(), 4 - refused);
  std::string path = Start();
  EXPECT_EQ(input_->writer->RecordCount(), 4 - refused);
  Vorlent::OpenVQDB::FileVQDBStreaming s;
  s.OpenForRead(Tstr<WChar>(path.c_str()));
  s.ReadWString();
  uint8_t flag = 0;
  s.Read(&flag, 1);
  ASSERT_EQ(flag, 3);
  s.ReadWString();
  uint8_t type;
  uint32_t size, levels;
  s.Read(&type, 1);
  s.Read(&size, 4);
  s.Read(&levels, 4);
  EXPECT_EQ(levels, static_cast<uint32_t>(4 - refused));
  s.Close();
}

}  // namespace
