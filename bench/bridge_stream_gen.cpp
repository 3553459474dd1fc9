// Writes the rows of the bridge benchmark as a stream to R, as the plug-in
// sends an input: id (Int32), value (Double), label (V_String), two factors
// sent as Int32 codes with their levels (region, 5 levels; product, 1,000),
// flag (Bool); a few nulls in every column.
//
// Usage: bridge_stream_gen <path> [rows]   (default 1,000,000 rows)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/field_base.h"
#include "recordlib/record.h"
#include "recordlib/record_info.h"
#include "vqdb/file_vqdb_streaming.h"
#include "vqdb/layout_xml.h"
#include "vqdb/rcomm_flags.h"

using Vorlent::OpenVQDB::FileVQDBStreaming;
using Vorlent::OpenVQDB::RCommFlags;

namespace {

// One text drives both ends: it is parsed into the layout that builds the records and handed to
// the stream on opening. The field order must match the indexes 0 to 5 used in the row loop.
const char16_t kLayout[] =
    u"<RecordInfo>\n"
    u"\t<Field name=\"id\" type=\"Int32\"/>\n"
    u"\t<Field name=\"value\" type=\"Double\"/>\n"
    u"\t<Field name=\"label\" size=\"100\" type=\"V_String\"/>\n"
    u"\t<Field name=\"region\" type=\"Int32\"/>\n"
    u"\t<Field name=\"product\" type=\"Int32\"/>\n"
    u"\t<Field name=\"flag\" type=\"Bool\"/>\n"
    u"</RecordInfo>\n";

void Put(std::vector<uint8_t>& out, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}
// Copies the value as it lies in memory, so the stream carries the machine's own byte order.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put(out, &v, 4);
}

// Lengths come before the data they measure: the name's in UTF-16 units (6 for "region", then 12
// bytes), each level's in bytes. Levels carry no code of their own, so their order in the vector
// is what gives the codes meaning.
void PutFactorBlock(std::vector<uint8_t>& out, const std::u16string& name,
                    const std::vector<std::string>& levels) {
  out.push_back(RCommFlags::Flag_FieldInfo);
  Put32(out, static_cast<uint32_t>(name.size()));
  Put(out, name.data(), name.size() * 2);
  out.push_back(KBT::E_FT_V_WString);
  Put32(out, 100);
  Put32(out, static_cast<uint32_t>(levels.size()));
  for (const std::string& l : levels) {
    Put32(out, static_cast<uint32_t>(l.size()));
    Put(out, l.data(), l.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <path> [rows]\n", argv[0]);
    return 2;
  }
  long long rows = argc > 2 ? std::atoll(argv[2]) : 1000000;
  KBT::RecordInfo layout;
  Vorlent::OpenVQDB::AddLayoutXml(layout, kLayout);
  const std::vector<std::string> regions = {"North", "South", "East", "West", "Central"};
  std::vector<std::string> products;
  // Counts from 1, so that code 241 in a record stands for "Product 0241".
  for (int i = 1; i <= 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Product %04d", i);
    products.push_back(name);
  }

  // The header is built in memory in stream order: layout text, factor blocks, end-of-header flag,
  // row count. The count goes in ahead of the rows, so the loop must write exactly that many.
  std::vector<uint8_t> out;
  KBT::Tstr<KBT::WChar> xml = layout.GetRecordXmlMetaData(true);
  Put32(out, static_cast<uint32_t>(xml.Length()));
  Put(out, xml.c_str(), xml.Length() * 2);
  PutFactorBlock(out, u"region", regions);
  PutFactorBlock(out, u"product", products);
  out.push_back(RCommFlags::Flag_EndHeader);
  int64_t count = rows;
  Put(out, &count, 8);

  FileVQDBStreaming stream;
  try {
    stream.OpenForWrite(KBT::Tstr<KBT::WChar>(argv[1]), kLayout);
    // Tied to the open stream, so it is made after OpenForWrite, and Finish comes before Close.
    Vorlent::OpenVQDB::ChunkWriteGather gather(stream);
    stream.Write(out.data(), static_cast<unsigned>(out.size()));
    auto record = layout.CreateRecord();
    const KBT::FieldBase* f[6];
    for (unsigned k = 0; k < 6; ++k) f[k] = layout.GetField(k);
    std::string label;
    for (long long i = 0; i < rows; ++i) {
      record->Reset();
      // The null periods 101, 103, 97 and 7 share no factor, so the nulls of different columns
      // drift against each other. The first null id is at i = 100.
      if (i % 101 == 100) {
        f[0]->SetNull(record.get());
      } else {
        f[0]->SetFromInt32(record.get(), static_cast<int32_t>(i + 1));
      }
      if (i % 103 == 102) {
        f[1]->SetNull(record.get());
      } else {
        // Row 1 gives 7919 / 7.0, about 1131.29. The modulus is prime, so the remainders do not
        // repeat within the default million rows.
        f[1]->SetFromDouble(record.get(), static_cast<double>((i * 7919) % 1000003) / 7.0);
      }
      // Scatters the numbers so that neighbouring labels differ: row 1 reads "item 654435747 of
      // the bench". At most 28 characters, well within the field's 100.
      label = "item " + std::to_string((i * 2654435761LL) % 1000000007LL) + " of the bench";
      f[2]->SetFromString(record.get(), label.data(), label.size());
      if (i % 97 == 96) {
        f[3]->SetNull(record.get());
      } else {
        // Codes run from 1 to 5, as R numbers factor levels: i = 7 gives 3, "East".
        f[3]->SetFromInt32(record.get(), static_cast<int32_t>(i % 5 + 1));
      }
      // 31 and 1000 share no factor, so each run of 1000 rows uses every product once.
      f[4]->SetFromInt32(record.get(), static_cast<int32_t>((i * 31) % 1000 + 1));
      if (i % 7 == 6) {
        f[5]->SetNull(record.get());
      } else {
        f[5]->SetFromBool(record.get(), i % 3 == 0);
      }
      const KBT::RecordData* data = record->GetRecord();
      // The header was already written, so the buffer is reused: one flag byte, then the record's
      // bytes, for each row.
      out.clear();
      out.push_back(RCommFlags::Flag_Record);
      Put(out, KBT::RecordBytes(data), record->TotalSize());
      stream.Write(out.data(), static_cast<unsigned>(out.size()));
    }
    const uint8_t end = RCommFlags::Flag_EndRecords;
    stream.Write(&end, 1);
    gather.Finish();
    stream.Close();
  } catch (const KBT::Error& e) {
    KBT::Tstr<KBT::WChar> m = e.GetMessage();
    std::string text;
    for (size_t i = 0; i < m.Length(); ++i) text += static_cast<char>(m.c_str()[i]);
    std::fprintf(stderr, "bridge_stream_gen: %s\n", text.c_str());
    return 1;
  }
  return 0;
}
