// Record: the writable byte buffer of one record, and RecordData, its
// read-only view.
//
// Record bytes (all integers little-endian, no alignment or padding anywhere):
//
//   0 .. F-1        fixed part: every field's value at the field's offset, in
//                   layout order; F is the layout's fixed size
//   F .. F+3        only with variable data: int32 L, the bytes that follow
//   F+4 .. F+3+L    only with variable data: the items
//
// A complete record is F bytes without variable data, F + 4 + L with it.
//
// Var-data slot: V_String, V_WString, Blob and SpatialObj fields hold 4 bytes
// in the fixed part, read as one int32 s:
//   s == 0                             empty value (length 0, not null)
//   s == 1                             null
//   s >= 0 and (s & 0x30000000) != 0   inline value: s >> 28 bytes (1 to 3),
//                                      in bytes 0 to 2 of the slot itself
//   otherwise                          d = s & 0x7FFFFFFF is the distance from
//                                      the slot's first byte to an item; bit 31
//                                      is set as well when d >= 0x10000000
//
// Item: a length prefix, then n value bytes. n <= 127: one byte n*2+1 (low bit
// 1); n >= 128: int32 n*2 (low bit 0). Writers put 0-byte values in slot 0 and
// 1-3-byte values inline, so items hold 4 bytes or more; readers accept any.
// Values carry no terminating NUL; a V_WString counts bytes (2 per unit).
//
// Buffers are zero-filled when made or grown, so no stale heap bytes ever
// reach a file, a pipe or R.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "recordlib/smart_pointer.h"

namespace KBT {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "record bytes are stored in host order, which must be little-endian");

// The bytes of a complete record. Only ever used through a pointer.
struct RecordData;

inline const uint8_t* RecordBytes(const RecordData* r) {
  return reinterpret_cast<const uint8_t*>(r);
}

// Unaligned little-endian access to record bytes.
inline int32_t LoadInt32(const void* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreInt32(void* p, int32_t v) {
  std::memcpy(p, &v, 4);
}

// Largest record, and largest single value, in bytes.
constexpr int64_t kMaxRecordBytes = 2147483647;

class Record : public SmartPointerRefObj_Base {
 public:
  // A record for a layout of fixed size F: F bytes without variable data,
  // 2 * (F + 4) (at most kMaxRecordBytes) with it; zero-filled, L 0, length
  // pending. Throws Error when F + 4 passes the record limit or memory fails.
  Record(int fixedSize, bool hasVarData);
  ~Record();
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  // The complete bytes; first stores a pending length word.
  const RecordData* GetRecord();
  // GetRecord for writers: the buffer after the length word is in place.
  uint8_t* GetWritableRecord() {
    GetRecord();
    return buffer_;
  }

  // Appends one item of n bytes (data may point into this record) and returns
  // its position counted from byte F: the old L + 4.
  int AddVarData(const void* data, uint64_t n);
  // Makes the buffer hold at least F + 4 + extra bytes.
  void Allocate(uint64_t extra);
  // Empties the variable data (L = 0, length pending); the fixed part stays.
  void Reset() {
    varDataLength_ = 0;
    lengthPending_ = true;
  }

  // For readers that fill the buffer directly (RecordInfo::Read): the buffer
  // now holds a complete record whose variable data is `varDataLength` bytes,
  // so later items are appended after it.
  void SetReadVarDataLength(int32_t varDataLength) {
    varDataLength_ = varDataLength;
    lengthPending_ = false;
  }
  // The raw buffer, without storing the pending length word.
  uint8_t* RawBuffer() { return buffer_; }
  // For readers: reads `length` bytes of variable data from file (whose
  // Read(buffer, n) delivers all n bytes or throws) to their place behind the
  // length word, growing the buffer a piece at a time as they arrive, so that
  // a damaged length word costs no more memory than the file really holds.
  template <typename TFile>
  void ReadVarData(TFile& file, uint32_t length);
  static constexpr uint32_t kReadPieceBytes = 1u << 20;

  int FixedSize() const { return fixedSize_; }
  bool HasVarData() const { return hasVarData_; }
  int32_t VarDataLength() const { return varDataLength_; }
  uint32_t AllocatedSize() const { return allocated_; }
  bool LengthPending() const { return lengthPending_; }
  // Bytes of the complete record: F, or F + 4 + L.
  uint64_t TotalSize() const {
    return hasVarData_
               ? static_cast<uint64_t>(fixedSize_) + 4 + static_cast<uint32_t>(varDataLength_)
               : static_cast<uint64_t>(fixedSize_);
  }

 private:
  // Grows to 2 * need (at most kMaxRecordBytes), zero-filled, and copies
  // srcLen bytes of src to dstPos before the old buffer is freed, because the
  // source of an item may lie inside this very record.
  void Grow(uint64_t need, const void* src, uint64_t srcLen, uint64_t dstPos);

  uint8_t* buffer_ = nullptr;
  int32_t fixedSize_ = 0;
  bool hasVarData_ = false;
  int32_t varDataLength_ = 0;
  uint32_t allocated_ = 0;
  bool lengthPending_ = true;
};

template <typename TFile>
void Record::ReadVarData(TFile& file, uint32_t length) {
  uint32_t done = 0;
  do {
    const uint32_t piece = length - done < kReadPieceBytes ? length - done : kReadPieceBytes;
    Allocate(static_cast<uint64_t>(done) + piece);
    if (piece > 0) file.Read(buffer_ + fixedSize_ + 4 + done, piece);
    done += piece;
  } while (done < length);
}

// A var-data slot read out of record bytes.
struct VarDataValue {
  bool isNull;
  uint32_t length;
  const uint8_t* data;  // into the record (the slot itself for inline values)
};

// Decodes the slot at `offset` of the record bytes.
VarDataValue ReadVarDataSlot(const RecordData* record, int offset);
// Stores n bytes as the value of the slot at `offset`: slot 1 (null) when
// n == 0 and data is null, slot 0 when n == 0 otherwise, inline for 1 to 3
// bytes, else an item appended to the variable data.
void WriteVarDataSlot(Record* record, int offset, const void* data, uint64_t n);

}  // namespace KBT
