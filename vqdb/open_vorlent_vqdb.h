// Open_VorlentVQDB: the engine's database file of records, written once from
// start to end and read in order or from any record on.
//
// The file (all integers little-endian):
//
//   0     64 bytes   FileDescription: "Vorlent Database File", its NUL, zeros
//   64    uint32     FileID 0x00440204: byte 0 the file version (4; versions 2
//                    to 5 are read), byte 1 is 2, byte 2 is 0x44 (checked),
//                    byte 3 is 0
//   68    uint32     CreationTime: low 32 bits of the seconds since 1970
//   72    8 bytes    zero
//   80    uint32     MetaInfoLength: UTF-16 units of the layout XML, its NUL
//                    included (bit 31 set: no XML is stored)
//   84    12 bytes   zero
//   96    int64      RecordBlockIndexPos: where the block index starts, i.e.
//                    where the record blocks end
//   104   int64      NumRecords
//   112   uint32     CompressionVersion: 1, the records are in blocks; any
//                    other value, they follow the XML plainly, one after
//                    another (such files have no index and are read in order)
//   116   396 bytes  zero
//   512   2 x MetaInfoLength bytes: the RecordInfo XML, UTF-16LE, with its NUL
//   then  the record blocks (vqdb/lzf_buffered.h): the records one after
//         another, each the layout's fixed part, and with variable data an
//         int32 length v and v bytes (recordlib/record.h); records run across
//         blocks, but records 0 to 65,535 form group 0, the next 65,536 group
//         1 and so on, and every group starts a new block
//   RecordBlockIndexPos: uint32 count, then count int64 positions; entry k is
//         where the block that begins group k starts (entry 0 is thus 512 +
//         2 x MetaInfoLength)
//
// A file is written in full by Close: until then its header is the one Create
// wrote (no records), its last block and its index are missing.
//
// Everything read from a file is checked before it is believed: lengths
// against the file's size and the format's limits before anything is
// allocated, index entries against the file's record area, blocks by their
// decompression, and the record count against the blocks: read in order, each
// group's blocks end where the index says the next group begins, and the last
// counted record ends where the index begins. Damage is an Error, never a
// crash, a stale record or records silently left unread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "recordlib/generic_engine_base.h"
#include "recordlib/record.h"
#include "recordlib/record_info.h"
#include "recordlib/smart_pointer.h"
#include "recordlib/tstr.h"
#include "vqdb/file_large.h"
#include "vqdb/lzf_buffered.h"

namespace Vorlent::OpenVQDB {

constexpr unsigned kVqdbBlockSize = 262144;
constexpr int64_t kRecordsPerGroup = 65536;
constexpr unsigned kFileHeaderSize = 512;
constexpr uint32_t kVqdbFileId = 0x00440204;

// The 512-byte header, as its fields; the reserved bytes are always zero.
struct FileHeader {
  char FileDescription[64] = {};
  uint32_t FileID = 0;
  uint32_t CreationTime = 0;
  uint32_t MetaInfoLength = 0;
  int64_t RecordBlockIndexPos = 0;
  int64_t NumRecords = 0;
  uint32_t CompressionVersion = 0;

  void Encode(uint8_t (&bytes)[kFileHeaderSize]) const;
  void Decode(const uint8_t (&bytes)[kFileHeaderSize]);
};

class Open_VorlentVQDB {
 public:
  using Output = KBT::LZFBufferedOutput<File_Large*, KBT::GenericEngineBase, kVqdbBlockSize>;
  using Input = KBT::LZFBufferedInput<File_Large*, kVqdbBlockSize>;

  Open_VorlentVQDB() = default;
  // Closes (and so finishes a file being written); errors are swallowed here,
  // call Close to see them.
  ~Open_VorlentVQDB();
  Open_VorlentVQDB(const Open_VorlentVQDB&) = delete;
  Open_VorlentVQDB& operator=(const Open_VorlentVQDB&) = delete;

  // Starts a new file with the layout of the XML (header and XML written).
  // A file still open on this object is closed first.
  void Create(KBT::Tstr<KBT::WChar> path, const KBT::WChar* layoutXml);
  // Appends one record of the layout.
  void AppendRecord(const KBT::RecordData* record);
  // Finishes a file being written (last block, index, header) and closes;
  // closes a file being read; nothing when none is open.
  void Close();

  // Opens a file for reading at its first record. A file still open on this
  // object is closed first.
  void Open(KBT::Tstr<KBT::WChar> path);
  // The next record, or null after the last; valid until the next call.
  const KBT::RecordData* ReadRecord();
  // The next ReadRecord returns record n (0 to NumRecords - 1).
  void GoRecord(int64_t n);
  // Moves the file to the block where the group of record n begins.
  void GoBlockRecord(int64_t n);

  int64_t GetNumRecords() const { return header_.NumRecords; }
  KBT::Tstr<KBT::WChar> GetRecordXmlMetaData() const { return layout_.GetRecordXmlMetaData(true); }
  const KBT::RecordInfo& GetRecordInfo() const { return layout_; }

 private:
  void Reset();
  int64_t FirstBlockPos() const;
  bool InBlocks() const { return header_.CompressionVersion == 1; }
  void ReadLayout();
  void CheckIndexPosition() const;
  void LoadBlockIndex();
  void ReadOneRecord();
  void CheckGroupStart();
  void CheckEndOfRecords();
  [[noreturn]] void ThrowDamaged(const char* what) const;

  std::unique_ptr<File_Large> file_;
  KBT::RecordInfo layout_;
  KBT::SmartPointerRefObj<KBT::Record> record_;
  KBT::SmartPointerRefObj<Input> input_;
  KBT::SmartPointerRefObj<Output> output_;
  FileHeader header_;
  bool writeMode_ = false;
  int64_t currentRecord_ = 0;
  std::vector<int64_t> blockPositions_;
  bool indexLoaded_ = false;
  bool jumped_ = false;      // GoRecord moved to a group start: the next read seeks
  bool endChecked_ = false;  // the end of the records was found where the index begins
};

}  // namespace Vorlent::OpenVQDB
