#include "vqdb/open_vorlent_vqdb.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "recordlib/error.h"
#include "recordlib/message.h"
#include "vqdb/layout_xml.h"

namespace Vorlent::OpenVQDB {

using KBT::Error;
using KBT::Tstr;
using KBT::WChar;

namespace {

constexpr char kFileDescription[] = "Vorlent Database File";
// An LZF back-reference of 3 bytes expands to at most 264 bytes, so compressed
// bytes never stand for more than 88 times their number.
constexpr int64_t kMaxLzfExpansion = 88;

template <typename T>
void Put(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);  // little-endian host: the file's order
}
template <typename T>
T Get(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

Tstr<WChar> Decimal(long long v) {
  return Tstr<WChar>(v);
}

// The source of RecordInfo::Read, which refuses a variable-data length that
// the rest of the file cannot hold before the record grows to take it: the
// length word arrives with the fixed part, in the first read of a record.
// bytesLeft(length) tells how many bytes the file can still deliver, or just
// length when it is plain that they are there.
template <typename TSource, typename TBytesLeft>
class CheckedRecordSource {
 public:
  CheckedRecordSource(TSource& source, const KBT::RecordInfo& layout, TBytesLeft bytesLeft)
      : source_(source), layout_(layout), bytesLeft_(bytesLeft) {}

  // Fetches the bytes first, then checks the length word that came with them. Later reads are
  // exempt: with a fixed part of 10 bytes, 14 bytes of variable data also match fixed + 4 but hold
  // no length word.
  unsigned Read(void* buffer, unsigned n) {
    source_.Read(buffer, n);
    const unsigned fixed = static_cast<unsigned>(layout_.GetFixedRecordSize());
    if (first_ && layout_.HasVarData() && n == fixed + 4) {
      const int32_t length = KBT::LoadInt32(static_cast<const uint8_t*>(buffer) + fixed);
      if (length > 0 && static_cast<int64_t>(length) > bytesLeft_(length))
        throw Error(KBT::MSG_NoXL(
            "Open_VorlentVQDB::ReadRecord: The file is damaged: a record's variable data of @1 "
            "bytes passes the end of the file.",
            Decimal(length).c_str()));
    }
    first_ = false;
    return n;
  }

 private:
  TSource& source_;
  const KBT::RecordInfo& layout_;
  TBytesLeft bytesLeft_;
  bool first_ = true;
};

template <typename TSource, typename TBytesLeft>
CheckedRecordSource<TSource, TBytesLeft> CheckedSource(TSource& source,
                                                       const KBT::RecordInfo& layout,
                                                       TBytesLeft bytesLeft) {
  return CheckedRecordSource<TSource, TBytesLeft>(source, layout, bytesLeft);
}

}  // namespace

// ---- FileHeader ----

void FileHeader::Encode(uint8_t (&bytes)[kFileHeaderSize]) const {
  std::memset(bytes, 0, kFileHeaderSize);
  std::memcpy(bytes, FileDescription, sizeof FileDescription);
  Put<uint32_t>(bytes + 64, FileID);
  Put<uint32_t>(bytes + 68, CreationTime);
  Put<uint32_t>(bytes + 80, MetaInfoLength);
  Put<int64_t>(bytes + 96, RecordBlockIndexPos);
  Put<int64_t>(bytes + 104, NumRecords);
  Put<uint32_t>(bytes + 112, CompressionVersion);
}

void FileHeader::Decode(const uint8_t (&bytes)[kFileHeaderSize]) {
  std::memcpy(FileDescription, bytes, sizeof FileDescription);
  FileID = Get<uint32_t>(bytes + 64);
  CreationTime = Get<uint32_t>(bytes + 68);
  MetaInfoLength = Get<uint32_t>(bytes + 80);
  RecordBlockIndexPos = Get<int64_t>(bytes + 96);
  NumRecords = Get<int64_t>(bytes + 104);
  CompressionVersion = Get<uint32_t>(bytes + 112);
}

// ---- Open_VorlentVQDB ----

Open_VorlentVQDB::~Open_VorlentVQDB() {
  // Close may still have blocks, index and header to write, and its Error must not leave a
  // destructor. A caller that has to learn of a failed write calls Close itself.
  try {
    Close();
  } catch (const Error&) {
  }
}

// Every file starts from a fresh object's state, so nothing of an earlier file
// (its mode, position or index) applies to the next one.
void Open_VorlentVQDB::Reset() {
  input_ = nullptr;
  output_ = nullptr;
  record_ = nullptr;
  layout_ = KBT::RecordInfo();
  header_ = FileHeader();
  writeMode_ = false;
  currentRecord_ = 0;
  blockPositions_.clear();
  indexLoaded_ = false;
  jumped_ = false;
  endChecked_ = false;
}

int64_t Open_VorlentVQDB::FirstBlockPos() const {
  const uint32_t length = header_.MetaInfoLength;
  // With bit 31 set there is no layout text and the records follow the header. Otherwise the
  // length counts 2-byte units with the NUL: Create stores a text of 100 units as 101, so the
  // first block lies 202 bytes after the header.
  return kFileHeaderSize + ((length & 0x80000000u) ? 0 : 2 * static_cast<int64_t>(length));
}

void Open_VorlentVQDB::ThrowDamaged(const char* what) const {
  Tstr<WChar> message = file_ ? file_->GetPath() : Tstr<WChar>();
  message += Tstr<WChar>(" \nThe file is damaged: ");
  message += Tstr<WChar>(what);
  throw Error(message);
}

void Open_VorlentVQDB::Create(Tstr<WChar> path, const WChar* layoutXml) {
  Close();
  Reset();
  const Tstr<WChar> xml(layoutXml ? layoutXml : u"");
  // The layout first: XML that makes no layout leaves no file behind.
  AddLayoutXml(layout_, xml.c_str());
  record_ = layout_.CreateRecord();
  file_ = std::make_unique<File_Large>();
  file_->OpenForWrite(std::move(path));
  output_ = new Output(file_.get());
  writeMode_ = true;
  header_.MetaInfoLength = static_cast<uint32_t>(xml.Length()) + 1;
  header_.FileID = kVqdbFileId;
  header_.CreationTime = static_cast<uint32_t>(static_cast<uint64_t>(time(nullptr)));
  std::memcpy(header_.FileDescription, kFileDescription, sizeof kFileDescription);
  uint8_t bytes[kFileHeaderSize];
  header_.Encode(bytes);
  file_->Write(bytes, kFileHeaderSize);
  file_->Write(xml.c_str(), (xml.Length() + 1) * sizeof(WChar));
}

void Open_VorlentVQDB::AppendRecord(const KBT::RecordData* record) {
  if (!writeMode_ || !output_)
    throw Error("Open_VorlentVQDB::AppendRecord: The file is not open for writing.");
  // Each group starts a block of its own. The flush writes out the tail of the group before, so
  // that Tell gives a position where decompression can begin exactly at this record.
  if ((currentRecord_ & (kRecordsPerGroup - 1)) == 0) {
    output_->Flush();
    blockPositions_.push_back(file_->Tell());
  }
  const uint8_t* bytes = KBT::RecordBytes(record);
  const unsigned fixed = static_cast<unsigned>(layout_.GetFixedRecordSize());
  if (!layout_.HasVarData()) {
    output_->Write(bytes, fixed);
  } else {
    const int32_t length = KBT::LoadInt32(bytes + fixed);
    // The sum is made in 64 bits, so a length near the int32 limit cannot wrap past the check.
    if (length < 0 || static_cast<int64_t>(fixed) + 4 + length > KBT::kMaxRecordBytes)
      throw Error("Open_VorlentVQDB::AppendRecord: The record's variable data length is damaged.");
    output_->Write(bytes, fixed + 4);
    output_->Write(bytes + fixed + 4, static_cast<unsigned>(length));
  }
  ++currentRecord_;
}

void Open_VorlentVQDB::Close() {
  if (!file_ || !file_->IsOpen()) return;
  if (writeMode_) {
    // The flush comes first: only then does Tell give the end of the last block, where the index
    // goes.
    output_->Flush();
    header_.NumRecords = currentRecord_;
    header_.RecordBlockIndexPos = file_->Tell();
    // A uint32 count, then one int64 per group: 3 groups take 4 + 24 = 28 bytes. The entries start
    // at offset 4, off their natural alignment, which the memcpy in Put allows.
    std::vector<uint8_t> index(4 + 8 * blockPositions_.size());
    Put<uint32_t>(index.data(), static_cast<uint32_t>(blockPositions_.size()));
    for (size_t k = 0; k < blockPositions_.size(); ++k)
      Put<int64_t>(index.data() + 4 + 8 * k, blockPositions_[k]);
    file_->Write(index.data(), static_cast<unsigned>(index.size()));
    header_.CompressionVersion = 1;
    uint8_t bytes[kFileHeaderSize];
    header_.Encode(bytes);
    file_->LSeek(0);
    file_->Write(bytes, kFileHeaderSize);
    writeMode_ = false;
  }
  // The buffers hold a plain pointer to the file, so they are let go before it.
  output_ = nullptr;
  input_ = nullptr;
  file_.reset();
}

void Open_VorlentVQDB::Open(Tstr<WChar> path) {
  Close();
  Reset();
  file_ = std::make_unique<File_Large>();
  file_->OpenForRead(path);
  uint8_t bytes[kFileHeaderSize];
  file_->Read(bytes, kFileHeaderSize);
  header_.Decode(bytes);
  const unsigned version = header_.FileID & 0xFF;
  const char* refusal = nullptr;
  // Bits 16 to 23 must be 0x44, and the low byte is the version, 2 to 5: 0x00440005 is accepted,
  // 0x00440006 is refused as newer.
  if (((header_.FileID >> 16) & 0xFF) != 0x44)
    refusal = " \nThe FileID does not match in the FileHeader.";
  else if (version < 2)
    refusal = " \nThe file version is older than expected.  This file cannot be read.";
  else if (version > 5)
    refusal = " \nThe file version is newer than expected.  This file cannot be read.";
  if (refusal) {
    Tstr<WChar> message(path);
    message += Tstr<WChar>(refusal);
    throw Error(message);
  }
  if (header_.NumRecords < 0) ThrowDamaged("its record count is negative.");
  if (InBlocks()) input_ = new Input(file_.get());
  ReadLayout();
  file_->LSeek(FirstBlockPos());
}

void Open_VorlentVQDB::ReadLayout() {
  std::vector<WChar> xml;
  if (!(header_.MetaInfoLength & 0x80000000u)) {
    // Checked before the resize, so a damaged length cannot ask for more memory than the file has
    // bytes.
    if (FirstBlockPos() > file_->Size()) ThrowDamaged("its record layout is longer than the file.");
    xml.resize(header_.MetaInfoLength);
    file_->Read(xml.data(), static_cast<unsigned>(xml.size() * sizeof(WChar)));
  }
  xml.push_back(0);  // the text ends at its first NUL, or here
  AddLayoutXml(layout_, xml.data());
  record_ = layout_.CreateRecord();
}

void Open_VorlentVQDB::CheckIndexPosition() const {
  const int64_t at = header_.RecordBlockIndexPos;
  if (at < FirstBlockPos() || at > file_->Size() - 4)
    ThrowDamaged("its block index lies outside the file.");
}

void Open_VorlentVQDB::LoadBlockIndex() {
  CheckIndexPosition();
  const int64_t size = file_->Size();
  const int64_t at = header_.RecordBlockIndexPos;
  file_->LSeek(at);
  uint32_t count = 0;
  file_->Read(&count, 4);
  if (static_cast<int64_t>(count) > (size - at - 4) / 8)
    ThrowDamaged("its block index is longer than the file.");
  std::vector<int64_t> positions(count);
  if (count) file_->Read(positions.data(), count * 8);
  // A block starts inside the record area: between the layout and the index.
  for (int64_t p : positions)
    if (p < FirstBlockPos() || p > at)
      ThrowDamaged("an entry of its block index lies outside the records.");
  blockPositions_ = std::move(positions);
  indexLoaded_ = true;
}

void Open_VorlentVQDB::GoBlockRecord(int64_t n) {
  if (!file_ || !file_->IsOpen() || writeMode_)
    throw Error("Open_VorlentVQDB::GoBlockRecord: The file is not open for reading.");
  if (n <= 0) {
    file_->LSeek(FirstBlockPos());
    if (input_) input_->Empty();
    currentRecord_ = 0;
    return;
  }
  // Plain records have no index to jump through.
  if (!InBlocks()) return;
  if (!indexLoaded_) LoadBlockIndex();
  const uint64_t group = static_cast<uint64_t>(n / kRecordsPerGroup);
  if (group >= blockPositions_.size()) ThrowDamaged("its block index lacks a group of records.");
  file_->LSeek(blockPositions_[group]);
  input_->Empty();
}

void Open_VorlentVQDB::ReadOneRecord() {
  record_->Reset();
  if (InBlocks()) {
    // Most lengths lie inside the current block, which needs no system call.
    auto left = [this](int64_t length) {
      // An upper bound: with 100 bytes buffered and 10 left in the file it gives 100 + 88 * 10 =
      // 980, so a length of 981 is refused. A smaller one can still fail when the blocks run out.
      return length <= input_->Buffered()
                 ? length
                 : input_->Buffered() + kMaxLzfExpansion * (file_->Size() - file_->Tell());
    };
    auto source = CheckedSource(*input_, layout_, left);
    layout_.Read(source, record_.get());
  } else {
    auto left = [this](int64_t) { return file_->Size() - file_->Tell(); };
    auto source = CheckedSource(*file_, layout_, left);
    layout_.Read(source, record_.get());
  }
}

const KBT::RecordData* Open_VorlentVQDB::ReadRecord() {
  if (!file_ || !file_->IsOpen() || writeMode_) return nullptr;
  if (currentRecord_ >= header_.NumRecords) {
    if (InBlocks() && !endChecked_) CheckEndOfRecords();
    return nullptr;
  }
  // Group starts of plain records are passed through in order; only record 0
  // moves the file.
  if ((currentRecord_ & (kRecordsPerGroup - 1)) == 0 && (InBlocks() || currentRecord_ == 0)) {
    if (InBlocks() && currentRecord_ > 0 && !jumped_) CheckGroupStart();
    GoBlockRecord(currentRecord_);
  }
  jumped_ = false;
  endChecked_ = false;
  if (InBlocks() && input_->Buffered() == 0 && file_->Tell() >= header_.RecordBlockIndexPos) {
    CheckIndexPosition();
    ThrowDamaged("it holds fewer records than its header counts.");
  }
  ++currentRecord_;
  ReadOneRecord();
  return record_->GetRecord();
}

// Read in order, the blocks of one group end where the next group's entry in
// the index says it begins: anything else would repeat or skip records.
void Open_VorlentVQDB::CheckGroupStart() {
  const int64_t at = file_->Tell();
  const bool emptied = input_->Buffered() == 0;
  if (!indexLoaded_) LoadBlockIndex();
  const uint64_t group = static_cast<uint64_t>(currentRecord_ / kRecordsPerGroup);
  if (group < blockPositions_.size() && (!emptied || blockPositions_[group] != at))
    ThrowDamaged("its block index does not match where its groups of records begin.");
}

// Once the counted records are read, the record blocks must end where the index
// begins and the index must hold one entry per group: a header that counts
// fewer records than the file holds is damage, not a shorter file.
void Open_VorlentVQDB::CheckEndOfRecords() {
  if (input_->Buffered() != 0 || file_->Tell() != header_.RecordBlockIndexPos)
    ThrowDamaged("it holds more records than its header counts.");
  if (!indexLoaded_) LoadBlockIndex();
  const uint64_t groups =
      static_cast<uint64_t>((header_.NumRecords + kRecordsPerGroup - 1) / kRecordsPerGroup);
  if (blockPositions_.size() != groups)
    ThrowDamaged("its block index does not match its record count.");
  // Where the records ended; the index was read since.
  file_->LSeek(header_.RecordBlockIndexPos);
  endChecked_ = true;
}

void Open_VorlentVQDB::GoRecord(int64_t n) {
  if (n < 0 || n >= header_.NumRecords)
    throw Error("Open_VorlentVQDB::GoRecord: Attempt to seek past the end of the file");
  if (n == currentRecord_) return;
  const int64_t groupStart = currentRecord_ & ~(kRecordsPerGroup - 1);
  int64_t skip;
  if (n > currentRecord_ && (!InBlocks() || n < groupStart + kRecordsPerGroup)) {
    skip = n - currentRecord_;
  } else if (!InBlocks()) {
    // Back through plain records: from the first one again.
    currentRecord_ = 0;
    skip = n;
  } else {
    currentRecord_ = n & ~(kRecordsPerGroup - 1);
    skip = n & (kRecordsPerGroup - 1);
    jumped_ = true;  // the next read seeks to the group, wherever the file is
  }
  for (int64_t i = 0; i < skip; ++i) ReadRecord();
}

}  // namespace Vorlent::OpenVQDB
