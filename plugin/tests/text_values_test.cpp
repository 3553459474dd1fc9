// Text values across the plug-in's streams: to R as UTF-8 (ToUtf8), and back
// from R, where a chunk's wide values arrive as UTF-8 one byte per unit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/pipe_byte_source.h"
#include "plugin/pipe_item_writer.h"
#include "plugin/record_chunk_reader.h"
#include "recordlib/record_info.h"
#include "vqdb/rcomm_flags.h"

namespace {

using namespace KBT;

// A text that ends in NUL is cut at its first NUL, one with a NUL inside
// keeps it; Latin-1 bytes and UTF-16 units become their UTF-8, an unpaired
// surrogate U+FFFD.
TEST(TextValues, ToUtf8) {
  const struct {
    std::string narrow;
    std::string want;
  } narrow[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {std::string("ab\0", 3), "ab"},
      {std::string("a\0b\0", 4), "a"},
  };
  std::string out = "left over";
  for (const auto& c : narrow) {
    ToUtf8(out, c.narrow.data(), c.narrow.size());
    EXPECT_EQ(out, c.want);
  }
  const struct {
    std::u16string wide;
    std::string want;
  } wide[] = {
      {u"", ""},
      {u"\u03A9 and \U0001F600", "\xCE\xA9 and \xF0\x9F\x98\x80"},
      {std::u16string(u"x\xD800y", 3), "x\xEF\xBF\xBDy"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {std::u16string(u"ab\0", 3), "ab"},
  };
  for (const auto& c : wide) {
    ToUtf8(out, c.wide.data(), c.wide.size());
    EXPECT_EQ(out, c.want);
  }
}

class Collect : public ChunkSink {
 public:
  void OnChunkLayout(RecordInfo& layout) override { layout_ = &layout; }
  void OnRecord(const RecordData* record) override {
    WStringVal v = (*layout_)[0]->GetAsWString(record);
    values.push_back(v.isNull ? u"(null)" : std::u16string(v.value.data, v.value.length));
  }
  void OnWarning(const Tstr<WChar>&) override {}
  std::vector<std::u16string> values;

 private:
  RecordInfo* layout_ = nullptr;
};

// A chunk of one V_WString field holding UTF-8 one byte per unit: each value
// is decoded, invalid sequences to U+FFFD and units above 0xFF read as '?';
// a value that ends in NUL ends at its first NUL.
TEST(TextValues, WideChunkValuesAreDecodedFromUtf8) {
  const std::vector<std::u16string> sent = {
      u"caf\u00C3\u00A9",
      u"plain text long enough for whole blocks",
      std::u16string(u"\u00C3", 1),
      u"a\u0100b",
      std::u16string(u"a\0b", 3),
      std::u16string(u"ab\0", 3),
      u"",
  };
  const std::vector<std::u16string> want = {
      u"caf\u00E9",
      u"plain text long enough for whole blocks",
      u"\uFFFD",
      u"a?b",
      std::u16string(u"a\0b", 3),
      u"ab",
      u"",
  };
  RecordInfo layout;
  const FieldBase* f = layout.AddField(WStringNoCase(u"w"), E_FT_V_WString, 1000);
  const Tstr<WChar> xml = layout.GetRecordXmlMetaData(true);
  std::vector<uint8_t> bytes;
  auto raw = [&](const void* p, size_t n) {
    const uint8_t* c = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), c, c + n);
  };
  const uint32_t units = xml.Length();
  raw(&units, 4);
  raw(xml.c_str(), units * 2);
  SmartPointerRefObj<Record> r = layout.CreateRecord();
  for (const std::u16string& v : sent) {
    r->Reset();
    f->SetFromString(r.get(), v.data(), v.size());
    bytes.push_back(Vorlent::OpenVQDB::RCommFlags::Flag_OutRecord);
    raw(RecordBytes(r->GetRecord()), r->TotalSize());
  }
  bytes.push_back(Vorlent::OpenVQDB::RCommFlags::Flag_OutEnd);

  MemoryByteSource source(bytes.data(), bytes.size());
  PipeReadAheadBuffer in;
  in.SetSource(&source);
  Collect sink;
  ReadRecordChunk(in, sink);
  EXPECT_EQ(sink.values, want);
}

}  // namespace
