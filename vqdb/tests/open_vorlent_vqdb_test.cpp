/*
 * Tests the database file from both sides: files written by Open_VorlentVQDB are read back or
 * compared byte by byte, and files built by hand or altered at known offsets are given to the
 * reader. WriteIdNotes stores each record's number as its id, with a note NoteFor derives from it,
 * so a test can tell at any position which record it got. The damage tests change a few bytes of a
 * valid file in memory, write it back and compare the Error's text, so rewording a message in the
 * engine fails tests here. Offsets 64, 80, 96, 104 and 112 are header fields.
 */
#include "vqdb/open_vorlent_vqdb.h"

#include <gtest/gtest.h>
#include <liblzf/lzf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/record_info.h"
#include "vqdb/tests/temp_dir.h"
#include "vqdb/tests/vqdb_test_support.h"

using namespace Vorlent::OpenVQDB;
using namespace vqdb_test;
using KBT::E_FieldType;
using KBT::RecordInfo;
using KBT::Tstr;
using KBT::WChar;

namespace {

// Written out as a number rather than taken from kRecordsPerGroup: the expected index sizes below
// stay those of the file format if that constant is changed.
constexpr int64_t kGroup = 65536;

// A small layout with variable data: an Int32 id and a V_String note.
RecordInfo IdNoteLayout() {
  RecordInfo layout;
  // The tests reach the fields by position, [0] for the id and [1] for the note, so this order
  // must stay.
  layout.AddField(u"Id", KBT::E_FT_Int32);
  layout.AddField(u"Note", KBT::E_FT_V_String, 100000);
  return layout;
}

// Notes of varying length, long now and then, so records cross blocks.
std::string NoteFor(int64_t i) {
  // Depends on i alone, so a reading test can compute the note it expects. Record 997 gets 3000 +
  // 997 = 3997 times 'j' (997 % 26 is 9), record 1 gets "note 7919". The long notes stay under
  // 8000 characters, within the 100000 of the layout.
  if (i % 997 == 0) return std::string(3000 + i % 5000, static_cast<char>('a' + i % 26));
  return "note " + std::to_string(i * 7919 % 100003);
}

// Writes count records of IdNoteLayout.
void WriteIdNotes(const std::string& path, int64_t count) {
  RecordInfo layout = IdNoteLayout();
  auto record = layout.CreateRecord();
  Open_VorlentVQDB db;
  db.Create(W(path), layout.GetRecordXmlMetaData(true).c_str());
  for (int64_t i = 0; i < count; ++i) {
    record->Reset();
    layout[0]->SetFromInt32(record.get(), static_cast<int>(i));
    std::string note = NoteFor(i);
    layout[1]->SetFromString(record.get(), note.data(), note.size());
    db.AppendRecord(record->GetRecord());
  }
  // Closed by hand and not left to the destructor, which would swallow an error in writing the
  // last block, the index or the header.
  db.Close();
}

// Uses the layout that db holds, for a reading db the one parsed from the file's XML, so a layout
// that came back wrong shows in the ids too.
int IdOf(Open_VorlentVQDB& db, const KBT::RecordData* r) {
  return db.GetRecordInfo()[0]->GetAsInt32(r).value;
}

// ---- writing and reading back ----

TEST(OpenVorlentVQDB, RecordCountsAroundTheGroupSizeRoundTrip) {
  // The index has one entry for each group begun: 65,536 records still fit group 0 and give one
  // entry, record 65,536 (the 65,537th) begins group 1 and gives the second. With no records there
  // is no block and so no entry.
  struct Case {
    int64_t records;
    uint32_t indexEntries;
  } cases[] = {{0, 0}, {1, 1}, {kGroup, 1}, {kGroup + 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    TempDir dir;
    std::string path = dir.File("ids.vqdb");
    WriteIdNotes(path, c.records);

    // The raw bytes are checked first, without the reader, so that a mistake shared by writing and
    // reading cannot cancel itself out.
    std::vector<uint8_t> bytes = ReadBytes(path);
    const int64_t indexPos = Load<int64_t>(bytes, 96);
    ASSERT_EQ(Load<int64_t>(bytes, 104), c.records);
    ASSERT_EQ(Load<uint32_t>(bytes, 112), 1u);
    // The index is a 4-byte count and 8 bytes for each entry, so for 65,537 records the file must
    // end 20 bytes after indexPos.
    ASSERT_EQ(static_cast<size_t>(indexPos) + 4 + 8 * c.indexEntries, bytes.size())
        << "the index ends the file";
    ASSERT_EQ(Load<uint32_t>(bytes, indexPos), c.indexEntries);
    // The length at offset 80 counts UTF-16 units with the NUL, hence two bytes each after the
    // 512-byte header.
    const int64_t firstBlock = 512 + 2 * static_cast<int64_t>(Load<uint32_t>(bytes, 80));
    if (c.indexEntries) {
      EXPECT_EQ(Load<int64_t>(bytes, indexPos + 4), firstBlock);
    } else {
      EXPECT_EQ(indexPos, firstBlock) << "no block at all";
    }

    Open_VorlentVQDB db;
    db.Open(W(path));
    EXPECT_EQ(db.GetNumRecords(), c.records);
    int64_t n = 0;
    while (const KBT::RecordData* r = db.ReadRecord()) {
      ASSERT_EQ(IdOf(db, r), n);
      auto note = db.GetRecordInfo()[1]->GetAsAString(r).value;
      ASSERT_EQ(std::string(note.data, note.length), NoteFor(n));
      ++n;
    }
    EXPECT_EQ(n, c.records);
    // ReadRecord has already returned null once here; asking again must give null again and not an
    // error or the last record.
    EXPECT_EQ(db.ReadRecord(), nullptr) << "stays at the end";
  }
}

// One field of every type, with values, nulls and empty values; the records
// come back byte for byte.
TEST(OpenVorlentVQDB, EveryFieldTypeComesBackByteForByte) {
  RecordInfo layout;
  layout.AddField(u"Bool", KBT::E_FT_Bool);
  layout.AddField(u"Byte", KBT::E_FT_Byte);
  layout.AddField(u"Int16", KBT::E_FT_Int16);
  layout.AddField(u"Int32", KBT::E_FT_Int32);
  layout.AddField(u"Int64", KBT::E_FT_Int64);
  layout.AddField(u"Fixed", KBT::E_FT_FixedDecimal, 12, 3);
  layout.AddField(u"Float", KBT::E_FT_Float);
  layout.AddField(u"Double", KBT::E_FT_Double);
  layout.AddField(u"String", KBT::E_FT_String, 16);
  layout.AddField(u"WString", KBT::E_FT_WString, 16);
  layout.AddField(u"VString", KBT::E_FT_V_String, 100000);
  layout.AddField(u"VWString", KBT::E_FT_V_WString, 100000);
  layout.AddField(u"Date", KBT::E_FT_Date);
  layout.AddField(u"Time", KBT::E_FT_Time);
  layout.AddField(u"DateTime", KBT::E_FT_DateTime);
  layout.AddField(u"Blob", KBT::E_FT_Blob);
  layout.AddField(u"Spatial", KBT::E_FT_SpatialObj);
  // The code below sets fields by the indexes 0 to 16; a field added or dropped above without
  // changing those calls stops the test here.
  ASSERT_EQ(layout.NumFields(), 17u);

  TempDir dir;
  std::string path = dir.File("types.vqdb");
  auto record = layout.CreateRecord();
  std::vector<std::vector<uint8_t>> written;
  {
    Open_VorlentVQDB db;
    db.Create(W(path), layout.GetRecordXmlMetaData(true).c_str());
    for (int i = 0; i < 600; ++i) {
      record->Reset();
      // Records 7, 57, 107 and so on up to 557, twelve in all, have null in each field; the others
      // have a value in each.
      if (i % 50 == 7) {
        for (unsigned f = 0; f < layout.NumFields(); ++f) layout[f]->SetNull(record.get());
      } else {
        // The numbers stay within their types over the 600 records: the byte wraps at 256, the
        // Int16 goes down to -1797 and the Int32 up to 59,901,797.
        layout[0]->SetFromBool(record.get(), i % 2 == 0);
        layout[1]->SetFromInt32(record.get(), i % 256);
        layout[2]->SetFromInt32(record.get(), -i * 3);
        layout[3]->SetFromInt32(record.get(), i * 100003);
        layout[4]->SetFromInt64(record.get(), static_cast<long long>(i) << 40);
        std::string fixed = std::to_string(i) + ".125";
        layout[5]->SetFromString(record.get(), fixed.data(), fixed.size());
        // Eighths up to 74.875 are exact in a Float; the thirds in the next field are mostly
        // inexact in a Double, so their last bits must survive as well.
        layout[6]->SetFromDouble(record.get(), i / 8.0);
        layout[7]->SetFromDouble(record.get(), i / 3.0);
        std::string s = "s" + std::to_string(i);
        layout[8]->SetFromString(record.get(), s.data(), s.size());
        // Two characters outside ASCII and up to six 'x' make 2 + 1 + 6 = 9 UTF-16 units at most,
        // which fits the field's 16.
        std::u16string ws = u"w\u00e9\u4e2d" + std::u16string(i % 7, u'x');
        layout[9]->SetFromString(record.get(), ws.data(), ws.size());
        // Each third record has an empty string that is not null, a different case from the null
        // records above.
        std::string vs(i % 3 == 0 ? 0 : static_cast<size_t>(i * 37 % 5000), 'v');
        layout[10]->SetFromString(record.get(), vs.data(), vs.size());
        std::u16string vws(static_cast<size_t>(i % 300), u'\u00fc');
        layout[11]->SetFromString(record.get(), vws.data(), vws.size());
        layout[12]->SetFromString(record.get(), "2024-02-29", 10);
        layout[13]->SetFromString(record.get(), "23:59:58", 8);
        layout[14]->SetFromString(record.get(), "1999-12-31 00:00:01", 19);
        // The smallest blob is that of record 377: 377 * 13 = 4901, and 4901 % 700 is 1 byte. The
        // spatial field takes half the length, which for this record is 0, an empty value.
        std::vector<uint8_t> blob(static_cast<size_t>(i % 11 == 0 ? 2 : i * 13 % 700));
        for (size_t k = 0; k < blob.size(); ++k) blob[k] = static_cast<uint8_t>(k * i + 1);
        layout[15]->SetFromBlob(record.get(), {static_cast<uint32_t>(blob.size()), blob.data()});
        layout[16]->SetFromSpatialBlob(record.get(),
                                       {static_cast<uint32_t>(blob.size() / 2), blob.data()});
      }
      const KBT::RecordData* r = record->GetRecord();
      const uint8_t* b = KBT::RecordBytes(r);
      // The bytes are copied now, because the next pass refills the same record object.
      written.emplace_back(b, b + record->TotalSize());
      db.AppendRecord(r);
    }
  }  // the destructor finishes the file

  Open_VorlentVQDB db;
  db.Open(W(path));
  // The layout is compared both as fields and as XML text, so a difference in the text that parses
  // to an equal layout is caught too.
  EXPECT_TRUE(db.GetRecordInfo() == layout);
  EXPECT_EQ(Narrow(db.GetRecordXmlMetaData()), Narrow(layout.GetRecordXmlMetaData(true)));
  for (size_t i = 0; i < written.size(); ++i) {
    const KBT::RecordData* r = db.ReadRecord();
    ASSERT_NE(r, nullptr);
    const uint8_t* b = KBT::RecordBytes(r);
    ASSERT_EQ(std::vector<uint8_t>(b, b + written[i].size()), written[i]) << "record " << i;
  }
  EXPECT_EQ(db.ReadRecord(), nullptr);
}

// Records larger than a block run across several blocks, raw ones (random
// bytes) and compressed ones alike.
TEST(OpenVorlentVQDB, RecordsLargerThanABlockSpanBlocks) {
  RecordInfo layout;
  layout.AddField(u"Id", KBT::E_FT_Int32);
  layout.AddField(u"Data", KBT::E_FT_Blob, 2000000);
  TempDir dir;
  std::string path = dir.File("big.vqdb");
  std::vector<std::vector<uint8_t>> blobs;
  uint32_t seed = 12345;
  // A block holds 262,144 bytes, so the first blob alone needs four blocks. The last blob has
  // exactly the size of a block, and its record passes it because the id and the length come on
  // top.
  for (size_t size : {size_t{1000000}, size_t{700000}, size_t{5}, size_t{262144}}) {
    std::vector<uint8_t> blob(size);
    // blobs.size() is still the index of the blob being made, as it is added after the loop: blobs
    // 0 and 2 are random, blobs 1 and 3 repeat the bytes 0 to 6 and compress well.
    const bool random = blobs.size() % 2 == 0;
    for (size_t k = 0; k < size; ++k) {
      // A linear congruential generator with a fixed start, so each run writes the same bytes. The
      // top byte is used because the low bits of such a generator repeat after a short period,
      // which could make the data compressible. The unsigned product wraps by definition.
      seed = seed * 1664525u + 1013904223u;
      blob[k] = random ? static_cast<uint8_t>(seed >> 24) : static_cast<uint8_t>(k % 7);
    }
    blobs.push_back(blob);
  }
  {
    auto record = layout.CreateRecord();
    Open_VorlentVQDB db;
    db.Create(W(path), layout.GetRecordXmlMetaData(true).c_str());
    for (size_t i = 0; i < blobs.size(); ++i) {
      record->Reset();
      layout[0]->SetFromInt32(record.get(), static_cast<int>(i));
      layout[1]->SetFromBlob(record.get(),
                             {static_cast<uint32_t>(blobs[i].size()), blobs[i].data()});
      db.AppendRecord(record->GetRecord());
    }
  }
  Open_VorlentVQDB db;
  db.Open(W(path));
  // The second pass starts with a jump from behind the last record back to the first, so the
  // reader must drop the block it holds and start again at the first one.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < blobs.size(); ++i) {
      const KBT::RecordData* r = db.ReadRecord();
      ASSERT_NE(r, nullptr);
      auto blob = db.GetRecordInfo()[1]->GetAsBlob(r).value;
      const auto* bytes = static_cast<const uint8_t*>(blob.data);
      ASSERT_EQ(std::vector<uint8_t>(bytes, bytes + blob.length), blobs[i]) << i;
    }
    db.GoRecord(0);
  }
}

// A file whose writer never closed it keeps the header of Create: no records.
TEST(OpenVorlentVQDB, AFileNeverClosedReadsAsEmpty) {
  TempDir dir;
  std::string path = dir.File("open.vqdb");
  std::string copy = dir.File("copy.vqdb");
  RecordInfo layout = IdNoteLayout();
  auto record = layout.CreateRecord();
  // Stays open while its file is copied below. It is declared after dir, so it is destroyed first
  // and finishes its file before dir's destructor runs.
  Open_VorlentVQDB writer;
  writer.Create(W(path), layout.GetRecordXmlMetaData(true).c_str());
  for (int i = 0; i < 10; ++i) {
    // Ten small records come nowhere near filling a block, so at the time of the copy they are not
    // in the file.
    layout[0]->SetFromInt32(record.get(), i);
    writer.AppendRecord(record->GetRecord());
  }
  WriteBytes(copy, ReadBytes(path));  // what a crash now would leave
  Open_VorlentVQDB db;
  db.Open(W(copy));
  EXPECT_EQ(db.GetNumRecords(), 0);
  EXPECT_EQ(db.ReadRecord(), nullptr);
  EXPECT_TRUE(db.GetRecordInfo() == layout);
}

// ---- seeking ----

TEST(OpenVorlentVQDB, SeeksForwardsBackwardsAndAcrossGroups) {
  TempDir dir;
  std::string path = dir.File("seek.vqdb");
  // 196,731 records: three full groups and a fourth, group 3, with 123 records.
  const int64_t count = 3 * kGroup + 123;
  WriteIdNotes(path, count);

  Open_VorlentVQDB db;
  db.Open(W(path));
  // The order matters, since each jump starts where the reads of the pass before left the reader.
  // After target 5, records 5 and 6 have been read and the next jump starts at record 7.
  const int64_t targets[] = {
      5,                 // forwards inside the first group
      5,                 // where the reader already is
      4,                 // one back
      kGroup - 1,        // last of group 0
      kGroup,            // first of group 1, from the end of group 0
      kGroup + 10,       // forwards in group 1
      2 * kGroup + 500,  // across a group
      0,                 // back to the very first record
      count - 1,         // the last record
      kGroup + 1,        // far back
      3 * kGroup,        // a group start
      2 * kGroup - 1,    // back across one group boundary
  };
  for (int64_t t : targets) {
    SCOPED_TRACE(t);
    db.GoRecord(t);
    const KBT::RecordData* r = db.ReadRecord();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(IdOf(db, r), t);
    // The last record has no successor, so for count - 1 the second read is left out.
    if (t + 1 < count) {
      r = db.ReadRecord();
      ASSERT_NE(r, nullptr);
      auto note = db.GetRecordInfo()[1]->GetAsAString(r).value;
      EXPECT_EQ(std::string(note.data, note.length), NoteFor(t + 1))
          << "reading goes on from there";
    }
  }
  const char* past = "Open_VorlentVQDB::GoRecord: Attempt to seek past the end of the file";
  EXPECT_EQ(MessageOf([&] { db.GoRecord(count); }), past);
  EXPECT_EQ(MessageOf([&] { db.GoRecord(-1); }), past);
  // A refused jump must not spoil the object: the last record can still be reached, and after it
  // comes the end.
  db.GoRecord(count - 1);
  ASSERT_NE(db.ReadRecord(), nullptr);
  EXPECT_EQ(db.ReadRecord(), nullptr);
}

// ---- the bytes, against fixtures built by hand ----

const std::u16string kFixtureXml =
    u"<RecordInfo>\n\t<Field name=\"A\" source=\"\" type=\"Int32\"/>\n</RecordInfo>\n";

// Sets the fields at literal offsets and does not call FileHeader::Encode, so the expected bytes
// are independent of the code under test. Bytes not set here stay zero, as the format demands of
// the reserved ones.
std::vector<uint8_t> FixtureHeader(uint32_t fileId, uint32_t creationTime, int64_t indexPos,
                                   int64_t numRecords, uint32_t compressionVersion) {
  std::vector<uint8_t> b(512, 0);
  // 21 characters and the NUL.
  std::memcpy(b.data(), "Vorlent Database File", 22);
  Store<uint32_t>(b, 64, fileId);
  Store<uint32_t>(b, 68, creationTime);
  // The length in UTF-16 units, with 1 added for the NUL that the callers append after the text.
  Store<uint32_t>(b, 80, static_cast<uint32_t>(kFixtureXml.size() + 1));
  Store<int64_t>(b, 96, indexPos);
  Store<int64_t>(b, 104, numRecords);
  Store<uint32_t>(b, 112, compressionVersion);
  return b;
}

// Two Int32 records (4 value bytes and the null byte each) whose 10 bytes have
// no repeated 3-byte run: LZF finds no saving, so the block is stored raw.
TEST(OpenVorlentVQDB, WritesTheDocumentedBytes) {
  TempDir dir;
  std::string path = dir.File("fixture.vqdb");
  RecordInfo layout;
  layout.AddField(u"A", KBT::E_FT_Int32);
  auto record = layout.CreateRecord();
  {
    Open_VorlentVQDB db;
    // The records are built with the RecordInfo above while the file gets this XML, so both must
    // describe the same single Int32 field A.
    db.Create(W(path), kFixtureXml.c_str());
    // Stored little-endian, the first value becomes the bytes 1, 2, 3, 4 and the second 6, 7, 8,
    // 9, each followed by a null byte of 0.
    for (int v : {0x04030201, 0x09080706}) {
      layout[0]->SetFromInt32(record.get(), v);
      db.AppendRecord(record->GetRecord());
    }
    db.Close();
  }
  std::vector<uint8_t> got = ReadBytes(path);
  // The creation time is loaded from bytes 68 to 71 below; a shorter file must fail here and not
  // be read past its end.
  ASSERT_GE(got.size(), 72u);

  // The XML has 69 units, 70 with its NUL, so the first block is at 512 + 140 = 652. Its 4-byte
  // length and 10 data bytes put the index at 666.
  const int64_t firstBlock = 512 + 2 * static_cast<int64_t>(kFixtureXml.size() + 1);
  const int64_t indexPos = firstBlock + 4 + 10;
  // The creation time cannot be known beforehand, so it is taken from the written file, and the
  // comparison with the clock below checks it separately.
  std::vector<uint8_t> want = FixtureHeader(0x00440204, Load<uint32_t>(got, 68), indexPos, 2, 1);
  AppendUtf16(want, kFixtureXml);
  Append<uint16_t>(want, 0);
  // Bit 31 marks a block stored raw and the other bits hold its length, here 0x8000000A.
  Append<uint32_t>(want, 10 | 0x80000000u);
  for (uint8_t byte : {1, 2, 3, 4, 0, 6, 7, 8, 9, 0}) want.push_back(byte);
  Append<uint32_t>(want, 1);
  Append<int64_t>(want, firstBlock);
  EXPECT_EQ(got, want);
  const int64_t now = time(nullptr);
  // The header keeps the low 32 bits of the time, so the clock is cut to the same width. The 5
  // seconds allow for a slow run between Create and this line.
  EXPECT_LE(std::llabs(static_cast<long long>(Load<uint32_t>(got, 68)) - (now & 0xFFFFFFFF)), 5)
      << "the creation time is the time of Create";

  // The same bytes read back.
  Open_VorlentVQDB db;
  db.Open(W(path));
  ASSERT_EQ(db.GetNumRecords(), 2);
  EXPECT_EQ(IdOf(db, db.ReadRecord()), 0x04030201);
  EXPECT_EQ(IdOf(db, db.ReadRecord()), 0x09080706);
  EXPECT_EQ(db.ReadRecord(), nullptr);
}

// A compressed block made by hand: a literal run of one record (control byte
// 4: five literal bytes), then a back-reference of 5 bytes at distance 5
// (control (5 - 2) << 5 = 0x60, offset byte 4), i.e. the same record again.
std::vector<uint8_t> HandCompressedFile(uint32_t fileId, uint32_t compressionVersion) {
  const int64_t firstBlock = 512 + 2 * static_cast<int64_t>(kFixtureXml.size() + 1);
  // 0x2A and three zeros are the Int32 42, the fifth literal is its null byte. The 8 stored bytes
  // unpack to 10, two equal records. The offset byte is the distance less one.
  const std::vector<uint8_t> block = {4, 0x2A, 0, 0, 0, 0, 0x60, 4};
  const int64_t indexPos = firstBlock + 4 + static_cast<int64_t>(block.size());
  std::vector<uint8_t> b = FixtureHeader(fileId, 0, indexPos, 2, compressionVersion);
  AppendUtf16(b, kFixtureXml);
  Append<uint16_t>(b, 0);
  // Bit 31 is left clear, which marks the block as compressed.
  Append<uint32_t>(b, static_cast<uint32_t>(block.size()));
  b.insert(b.end(), block.begin(), block.end());
  Append<uint32_t>(b, 1);
  Append<int64_t>(b, firstBlock);
  return b;
}

TEST(OpenVorlentVQDB, ReadsAHandCompressedBlockAndEveryReadableVersion) {
  TempDir dir;
  std::string path = dir.File("lzf.vqdb");
  for (uint32_t version : {2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(version);
    // The version is the lowest byte of the FileID; the rest of the file is the same for the four
    // versions.
    WriteBytes(path, HandCompressedFile(0x00440200 | version, 1));
    Open_VorlentVQDB db;
    db.Open(W(path));
    ASSERT_EQ(db.GetRecordInfo().NumFields(), 1u);
    for (int i = 0; i < 2; ++i) {
      const KBT::RecordData* r = db.ReadRecord();
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(IdOf(db, r), 42);
    }
    EXPECT_EQ(db.ReadRecord(), nullptr);
  }
  // Bytes 1 and 3 of the FileID are not looked at.
  WriteBytes(path, HandCompressedFile(0x77447704, 1));
  Open_VorlentVQDB db;
  // In 0x77447704 byte 0 is version 4 and byte 2 the checked 0x44; the other two hold 0x77 where a
  // written file has 2 and 0.
  EXPECT_EQ(MessageOf([&] { db.Open(W(path)); }), "(no error)");
}

// Records stored plainly after the XML (a compression version other than 1)
// are read in order, with no index, also past the first group and backwards.
TEST(OpenVorlentVQDB, PlainRecordsAreReadInOrderPastTheFirstGroup) {
  TempDir dir;
  std::string path = dir.File("plain.vqdb");
  const int64_t count = 2 * kGroup + 7;
  // Index position 0 and compression version 0: the reader has to find each record by the sizes of
  // those before it.
  std::vector<uint8_t> b = FixtureHeader(0x00440204, 0, 0, count, 0);
  AppendUtf16(b, kFixtureXml);
  Append<uint16_t>(b, 0);
  for (int64_t i = 0; i < count; ++i) {
    // Three times the record number, at most 131,078 * 3 = 393,234, then the null byte: 5 bytes a
    // record with no block length between them.
    Append<int32_t>(b, static_cast<int32_t>(i * 3));
    b.push_back(0);
  }
  WriteBytes(path, b);

  Open_VorlentVQDB db;
  db.Open(W(path));
  // The assertion in the loop below evaluates each argument once, so n++ there counts each record
  // once.
  int64_t n = 0;
  while (const KBT::RecordData* r = db.ReadRecord()) ASSERT_EQ(IdOf(db, r), 3 * n++);
  EXPECT_EQ(n, count);
  for (int64_t t : {int64_t{10}, kGroup + 3, int64_t{2}, 2 * kGroup, int64_t{0}}) {
    db.GoRecord(t);
    EXPECT_EQ(IdOf(db, db.ReadRecord()), 3 * t) << t;
  }
}

// ---- damage ----

// A valid file of three groups whose first block compresses, to damage.
std::vector<uint8_t> ValidFile(const std::string& path) {
  // 131,082 records, so that the third group holds 10 and the index has three entries.
  WriteIdNotes(path, 2 * kGroup + 10);
  return ReadBytes(path);
}

TEST(OpenVorlentVQDB, DamagedFilesGiveClearErrors) {
  TempDir dir;
  std::string path = dir.File("damaged.vqdb");
  const std::vector<uint8_t> valid = ValidFile(path);
  // Entry k of the index is at indexPos + 4 + 8 * k. The cases that write to indexPos + 4 + 8
  // therefore change entry 1, the start of group 1.
  const int64_t indexPos = Load<int64_t>(valid, 96);
  const size_t firstBlock = 512 + 2 * static_cast<size_t>(Load<uint32_t>(valid, 80));
  // The case that spoils the compressed data depends on this: in a raw block the same bytes would
  // be record contents and nothing would be decompressed.
  ASSERT_EQ(Load<uint32_t>(valid, firstBlock) & 0x80000000u, 0u)
      << "the fixture's block compresses";

  const std::string corrupt = "Internal Error in LZFBufferedInput<TFileP>::Read: corrupt file.";
  const std::string shortRead = "Error in Read: Unexpected number of bytes to read";
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    // Compared as a prefix, so an empty one accepts the text of any error; the cut files use that.
    std::string message;  // the start of the message; the path stands for itself
  } cases[] = {
      {"short header", [](auto& b) { b.resize(100); }, shortRead},
      {"empty file", [](auto& b) { b.clear(); }, shortRead},
      {"FileID", [](auto& b) { b[66] = 0x45; },
       path + " \nThe FileID does not match in the FileHeader."},
      {"version 1", [](auto& b) { b[64] = 1; },
       path + " \nThe file version is older than expected.  This file cannot be read."},
      {"version 0", [](auto& b) { b[64] = 0; },
       path + " \nThe file version is older than expected."},
      {"version 6", [](auto& b) { b[64] = 6; },
       path + " \nThe file version is newer than expected.  This file cannot be read."},
      {"layout longer than the file", [](auto& b) { Store<uint32_t>(b, 80, 0x7FFFFFF0); },
       path + " \nThe file is damaged: its record layout is longer than the file."},
      {"negative record count", [](auto& b) { Store<int64_t>(b, 104, -5); },
       path + " \nThe file is damaged: its record count is negative."},
      {"block length over the block size", [&](auto& b) { Store<uint32_t>(b, firstBlock, 262145); },
       corrupt},
      {"raw block length over the block size",
       [&](auto& b) { Store<uint32_t>(b, firstBlock, 0x80000000u | 262145); }, corrupt},
      {"block length past the file",
       [&](auto& b) {
         // 200,000 is a permitted block length, below 262,144, but after the cut 996 bytes follow
         // the length field. The check against the file's size has to catch it.
         Store<uint32_t>(b, firstBlock, 200000);
         b.resize(firstBlock + 1000);
       },
       corrupt},
      {"compressed bytes that do not decompress",
       [&](auto& b) {
         // As the first instruction these bytes ask for a copy of 264 bytes (7 + 255 + 2) from a
         // distance of 256, while there is no output yet to copy from.
         b[firstBlock + 4] = 0xE0;
         b[firstBlock + 5] = 0xFF;
         b[firstBlock + 6] = 0xFF;
       },
       corrupt},
      {"empty compressed block", [&](auto& b) { Store<uint32_t>(b, firstBlock, 0); }, corrupt},
      {"index entry past the file",
       [&](auto& b) { Store<int64_t>(b, indexPos + 4 + 8, int64_t{1} << 40); },
       path + " \nThe file is damaged: an entry of its block index lies outside the records."},
      {"index entry inside the header", [&](auto& b) { Store<int64_t>(b, indexPos + 4 + 8, 12); },
       path + " \nThe file is damaged: an entry of its block index lies outside the records."},
      {"index with too few entries", [&](auto& b) { Store<uint32_t>(b, indexPos, 1); },
       path + " \nThe file is damaged: its block index lacks a group of records."},
      {"index count past the file", [&](auto& b) { Store<uint32_t>(b, indexPos, 0xFFFFFFFF); },
       path + " \nThe file is damaged: its block index is longer than the file."},
      {"index position past the file", [&](auto& b) { Store<int64_t>(b, 96, int64_t{1} << 50); },
       path + " \nThe file is damaged: its block index lies outside the file."},
      {"index position negative", [&](auto& b) { Store<int64_t>(b, 96, -8); },
       path + " \nThe file is damaged: its block index lies outside the file."},
      {"cut inside the blocks",
       [&](auto& b) { b.resize(firstBlock + (indexPos - firstBlock) / 2); }, ""},
      {"cut inside the index", [&](auto& b) { b.resize(indexPos + 6); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The damage is done in place, so each case gets a fresh copy and starts from the valid file.
    std::vector<uint8_t> bytes = valid;
    c.damage(bytes);
    WriteBytes(path, bytes);
    std::string message = MessageOf([&] {
      Open_VorlentVQDB db;
      db.Open(W(path));
      int64_t n = 0;
      while (const KBT::RecordData* r = db.ReadRecord()) {
        // A failed ASSERT leaves just the lambda, without an Error; MessageOf then reports "(no
        // error)" and the check below fails as well.
        ASSERT_EQ(IdOf(db, r), n) << "no record is handed out wrong";
        ++n;
      }
      // Reached if reading in order ended without an Error. The jump then needs entry 1 of the
      // index, the one that some cases change.
      db.GoRecord(kGroup + 1);
      db.ReadRecord();
    });
    // Needed besides the prefix comparison, because an empty expected message would also match
    // "(no error)".
    EXPECT_NE(message, "(no error)");
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
  }
}

// Reads the file's records in order, checking each id, into n; the message of
// the Error that stopped it.
std::string ReadIdsToTheEnd(const std::string& path, int64_t& n) {
  // n is the caller's, must start at 0, and keeps its value when an Error ends the reading: it
  // then tells how many right records came before the damage.
  return MessageOf([&] {
    Open_VorlentVQDB db;
    db.Open(W(path));
    while (const KBT::RecordData* r = db.ReadRecord()) ASSERT_EQ(IdOf(db, r), n++);
  });
}

// A header whose count disagrees with the records the blocks hold is damage:
// reading stops with an Error, not after a silent part of the file (or past
// its end into the index). The path stands before each message.
TEST(OpenVorlentVQDB, ARecordCountThatDisagreesWithTheBlocksIsDamage) {
  const std::string more = " \nThe file is damaged: it holds more records than its header counts.";
  const std::string fewer =
      " \nThe file is damaged: it holds fewer records than its header counts.";
  // With kGroup - 1 written and kGroup counted, one group and one index entry are still right, so
  // the reader can notice the fault just by where the blocks end. With kGroup written and kGroup +
  // 1 counted, the extra record would begin group 1, which has no index entry, hence the other
  // message.
  const struct {
    int64_t written;
    int64_t counted;
    std::string message;
  } cases[] = {
      {20000, 100, more},
      {20000, 19999, more},
      {20000, 0, more},
      {kGroup + 4464, kGroup, more},  // a whole group unread
      {kGroup + 4464, kGroup + 1, more},
      {20000, 20001, fewer},
      {0, 5, fewer},
      {kGroup - 1, kGroup, fewer},  // the index would be read as a block
      {kGroup, kGroup + 1, " \nThe file is damaged: its block index lacks a group of records."},
  };
  TempDir dir;
  std::string path = dir.File("counted.vqdb");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.counted) + " of " + std::to_string(c.written));
    WriteIdNotes(path, c.written);
    std::vector<uint8_t> bytes = ReadBytes(path);
    // Changes nothing but the count in the header; the blocks and the index stay as they were
    // written.
    Store<int64_t>(bytes, 104, c.counted);
    WriteBytes(path, bytes);
    int64_t n = 0;
    std::string message = ReadIdsToTheEnd(path, n);
    EXPECT_EQ(message, path + c.message);
    // With 100 counted of 20,000, records 0 to 99 are handed out and the Error comes in place of
    // the null that would end the reading. With 20,001 counted, the 20,000 that exist come first.
    EXPECT_EQ(n, std::min(c.written, c.counted)) << "the records before the damage are right";
  }
}

// Read in order, each group starts where the index says; an index entry that
// points elsewhere would repeat or skip records. An index with more entries
// than the count has groups is damage too.
TEST(OpenVorlentVQDB, ABlockIndexThatDisagreesWithTheRecordsIsDamage) {
  TempDir dir;
  std::string path = dir.File("indexed.vqdb");
  const std::vector<uint8_t> valid = ValidFile(path);  // three groups
  const int64_t indexPos = Load<int64_t>(valid, 96);
  // A valid position inside the record area, so an entry set to it passes the range check;
  // comparing it with where group 1 really begins is what exposes it.
  const int64_t entry0 = Load<int64_t>(valid, indexPos + 4);
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string message;
  } cases[] = {
      {"group 1 points at group 0", [&](auto& b) { Store<int64_t>(b, indexPos + 4 + 8, entry0); },
       " \nThe file is damaged: its block index does not match where its groups of records "
       "begin."},
      {"an entry too many",
       [&](auto& b) {
         // The index is the last thing in the file, so appending 8 bytes gives it a fourth entry.
         // Three groups need three.
         Store<uint32_t>(b, indexPos, 4);
         Append<int64_t>(b, indexPos);
       },
       " \nThe file is damaged: its block index does not match its record count."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = valid;
    c.damage(bytes);
    WriteBytes(path, bytes);
    int64_t n = 0;
    std::string message = ReadIdsToTheEnd(path, n);
    EXPECT_EQ(message, path + c.message);
  }
}

// A record's variable-data length that the file cannot hold is refused before
// the record grows to it.
TEST(OpenVorlentVQDB, RecordLengthsPastTheFileAreRefusedBeforeAllocation) {
  TempDir dir;
  std::string path = dir.File("long.vqdb");
  RecordInfo layout = IdNoteLayout();
  const std::u16string xml(layout.GetRecordXmlMetaData(true).c_str());
  const int fixed = layout.GetFixedRecordSize();
  // Once with the record lying plainly after the XML and once inside a raw block, as the length
  // must be checked on both ways of reading.
  for (uint32_t compression : {0u, 1u}) {
    SCOPED_TRACE(compression);
    std::vector<uint8_t> rec(static_cast<size_t>(fixed), 0);
    // 2,147,483,392 as a positive int32, so a test for negative lengths does not stop it. The
    // record ends after this field: no variable data follows.
    Append<int32_t>(rec, 0x7FFFFF00);  // far beyond any file here
    // The description text stays zero in this file, and Open below is still expected to take it.
    std::vector<uint8_t> b(512, 0);
    Store<uint32_t>(b, 64, 0x00440204);
    Store<uint32_t>(b, 80, static_cast<uint32_t>(xml.size() + 1));
    Store<int64_t>(b, 104, 1);
    Store<uint32_t>(b, 112, compression);
    AppendUtf16(b, xml);
    Append<uint16_t>(b, 0);
    const int64_t firstBlock = static_cast<int64_t>(b.size());
    if (compression == 1) Append<uint32_t>(b, static_cast<uint32_t>(rec.size()) | 0x80000000u);
    b.insert(b.end(), rec.begin(), rec.end());
    // At this point b ends with the record, which is where the index has to start.
    Store<int64_t>(b, 96, static_cast<int64_t>(b.size()));
    Append<uint32_t>(b, 1);
    Append<int64_t>(b, firstBlock);
    WriteBytes(path, b);
    Open_VorlentVQDB db;
    // Outside MessageOf, so Open itself must succeed: the bad length is to be found when the
    // record is read.
    db.Open(W(path));
    EXPECT_EQ(MessageOf([&] { db.ReadRecord(); }),
              "Open_VorlentVQDB::ReadRecord: The file is damaged: a record's variable data of "
              "2147483392 bytes passes the end of the file.");
  }
}

// ---- files and paths ----

TEST(OpenVorlentVQDB, NewFilesAreReadableAndWritableByTheirOwner) {
  TempDir dir;
  std::string path = dir.File("mode.vqdb");
  // The umask belongs to the whole process and acts when a file is created, so each one is set
  // before its file exists. The expected modes are 0666 without the masked bits: 0644 for 022 and
  // 0600 for 077.
  const mode_t old = umask(022);
  WriteIdNotes(path, 3);
  umask(077);
  std::string second = dir.File("mode2.vqdb");
  WriteIdNotes(second, 0);
  // Restored before the first ASSERT, which could leave the test early with the mask still
  // changed.
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(second.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(OpenVorlentVQDB, PathsBeyondLatin1AreRefusedBeforeAnyFileIsTouched) {
  TempDir dir;
  std::string base = dir.File("x");
  Tstr<WChar> path = W(base);
  // Code 257 does not fit in one byte, so the name cannot be passed on as Latin-1 without altering
  // it.
  path += u'\u0101';
  Open_VorlentVQDB db;
  EXPECT_EQ(MessageOf([&] { db.Open(path); }),
            "Error in OpenForRead: Unicode filenames are not supported");
  RecordInfo layout = IdNoteLayout();
  EXPECT_EQ(MessageOf([&] { db.Create(path, layout.GetRecordXmlMetaData(true).c_str()); }),
            "Error in OpenForWrite: Unicode filenames are not supported");
  // A conversion that put '?' for the character would have let Create make this file.
  EXPECT_NE(access((base + "?").c_str(), F_OK), 0) << "no file named with the stand-in";
  EXPECT_EQ(MessageOf([&] { db.Open(W(dir.File("missing.vqdb"))); }),
            "Error in OpenForRead: No such file or directory");
  // Create makes a new file but not the directory it is to be in, so the system's own error text
  // comes through.
  EXPECT_EQ(MessageOf([&] {
              db.Create(W("/nonexistent-dir/x.vqdb"), layout.GetRecordXmlMetaData(true).c_str());
            }),
            "Error in OpenForWrite: No such file or directory");
}

// One object, several files: nothing of the one before carries over.
TEST(OpenVorlentVQDB, OneObjectServesOneFileAfterAnother) {
  TempDir dir;
  std::string big = dir.File("big.vqdb");
  std::string small = dir.File("small.vqdb");
  WriteIdNotes(big, kGroup + 5);
  Open_VorlentVQDB db;
  db.Open(W(big));
  // Record kGroup + 2 is in group 1, so the jump makes the object load the big file's index before
  // it moves on to another file.
  db.GoRecord(kGroup + 2);
  ASSERT_EQ(IdOf(db, db.ReadRecord()), kGroup + 2);

  RecordInfo layout = IdNoteLayout();
  auto record = layout.CreateRecord();
  // No Close before it: Create has to end the reading of the big file itself and switch the object
  // to writing.
  db.Create(W(small), layout.GetRecordXmlMetaData(true).c_str());
  layout[0]->SetFromInt32(record.get(), 77);
  db.AppendRecord(record->GetRecord());
  db.Close();
  db.Close();  // a second close does nothing

  db.Open(W(small));
  ASSERT_EQ(db.GetNumRecords(), 1);
  EXPECT_EQ(IdOf(db, db.ReadRecord()), 77);
  EXPECT_EQ(db.ReadRecord(), nullptr);
  db.Open(W(big));
  // Needs entry 1 of the index. The small file has a single entry, so an index kept from it could
  // not lead to this record.
  db.GoRecord(kGroup + 4);
  EXPECT_EQ(IdOf(db, db.ReadRecord()), kGroup + 4) << "the index is the big file's";
}

TEST(OpenVorlentVQDB, AFreshObjectHasNothingToReadOrWrite) {
  Open_VorlentVQDB db;
  // An object with no file behaves like one at the end of an empty file: reading gives null, not
  // an Error.
  EXPECT_EQ(db.ReadRecord(), nullptr);
  EXPECT_EQ(db.GetNumRecords(), 0);
  db.Close();
  RecordInfo layout = IdNoteLayout();
  auto record = layout.CreateRecord();
  // Writing differs from reading here: a record that cannot be stored must be reported and not
  // dropped in silence.
  EXPECT_EQ(MessageOf([&] { db.AppendRecord(record->GetRecord()); }),
            "Open_VorlentVQDB::AppendRecord: The file is not open for writing.");
}

}  // namespace
