/*
 * Manages the memory of one record and the encoding of its variable-length values.
 * WriteVarDataSlot keeps a short value in its 4-byte slot or hands a longer one to AddVarData,
 * which appends an item and returns the position from which the slot's distance is worked out;
 * ReadVarDataSlot reverses this. Grow replaces buffer_, so a pointer into the record taken before
 * an append may be stale after it. The length word in the buffer lags behind varDataLength_ until
 * GetRecord stores it.
 */
#include "recordlib/record.h"

#include <cstdlib>
#include <string>

#include "recordlib/error.h"
#include "recordlib/message.h"

namespace KBT {

namespace {

Tstr<WChar> LimitText() {
  return Tstr<WChar>(static_cast<long long>(kMaxRecordBytes));
}

[[noreturn]] void ThrowTooBig(bool withPeriod) {
  throw Error(MSG_NoXL(withPeriod ? "Record too big:  Records are limited to @1 bytes."
                                  : "Record too big:  Records are limited to @1 bytes",
                       LimitText().c_str()));
}

[[noreturn]] void ThrowNoMemory(uint64_t bytes) {
  Tstr<WChar> n(static_cast<long long>(bytes));
  throw Error(MSG_NoXL("Unable to allocate @1 bytes of memory.", n.c_str()));
}

}  // namespace

Record::Record(int fixedSize, bool hasVarData) : fixedSize_(fixedSize), hasVarData_(hasVarData) {
  if (fixedSize < 0) ThrowTooBig(true);
  uint64_t size = static_cast<uint64_t>(fixedSize);
  if (hasVarData) {
    if (size + 4 > static_cast<uint64_t>(kMaxRecordBytes)) ThrowTooBig(true);
    // With F = 10 the buffer starts at 2 * 14 = 28 bytes, which leaves room for some items before
    // the first Grow.
    size = 2 * (size + 4);
    if (size > static_cast<uint64_t>(kMaxRecordBytes)) size = kMaxRecordBytes;
  }
  // calloc(0) may return null; keep one byte so the buffer is always valid.
  buffer_ = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
  if (!buffer_) ThrowNoMemory(size);
  allocated_ = static_cast<uint32_t>(size);
}

Record::~Record() {
  std::free(buffer_);
}

const RecordData* Record::GetRecord() {
  if (lengthPending_ && hasVarData_) {
    StoreInt32(buffer_ + fixedSize_, varDataLength_);
    lengthPending_ = false;
  }
  return reinterpret_cast<const RecordData*>(buffer_);
}

void Record::Grow(uint64_t need, const void* src, uint64_t srcLen, uint64_t dstPos) {
  uint64_t size = 2 * need;
  if (size > static_cast<uint64_t>(kMaxRecordBytes)) size = kMaxRecordBytes;
  uint8_t* fresh = static_cast<uint8_t*>(std::calloc(size, 1));
  if (!fresh) ThrowNoMemory(size);
  // Callers grow only when need exceeds allocated_, and need is within the record limit, so the
  // old bytes fit into the new buffer.
  std::memcpy(fresh, buffer_, allocated_);
  // The source may lie inside the old buffer: copy it before that is freed.
  if (srcLen) std::memcpy(fresh + dstPos, src, srcLen);
  std::free(buffer_);
  buffer_ = fresh;
  allocated_ = static_cast<uint32_t>(size);
}

int Record::AddVarData(const void* data, uint64_t n) {
  const uint64_t used =
      static_cast<uint64_t>(fixedSize_) + 4 + static_cast<uint32_t>(varDataLength_);
  // Compared by subtraction so that no sum can wrap.
  if (n > static_cast<uint64_t>(kMaxRecordBytes) - used) ThrowTooBig(false);
  lengthPending_ = true;
  const uint64_t prefix = n <= 127 ? 1 : 4;
  // With F = 10, L = 0 and n = 5, used is 14 and need is 20. The prefix byte becomes 11, L becomes
  // 6 and 4 is returned; the next item gets position 10.
  const uint64_t need = used + prefix + n;
  // The value alone may fit while its prefix does not.
  if (need > static_cast<uint64_t>(kMaxRecordBytes)) ThrowTooBig(true);
  if (need > allocated_) {
    Grow(need, data, n, used + prefix);
  } else if (n) {
    std::memmove(buffer_ + used + prefix, data, n);
  }
  if (prefix == 1) {
    buffer_[used] = static_cast<uint8_t>(n * 2 + 1);
  } else {
    StoreInt32(buffer_ + used, static_cast<int32_t>(static_cast<uint32_t>(n * 2)));
  }
  const int oldPosition = varDataLength_ + 4;
  varDataLength_ = static_cast<int32_t>(varDataLength_ + prefix + n);
  return oldPosition;
}

void Record::Allocate(uint64_t extra) {
  const uint64_t base = static_cast<uint64_t>(fixedSize_) + 4;
  if (extra > static_cast<uint64_t>(kMaxRecordBytes) - base) ThrowTooBig(true);
  const uint64_t need = base + extra;
  if (!hasVarData_ || need <= allocated_) return;
  Grow(need, nullptr, 0, 0);
}

VarDataValue ReadVarDataSlot(const RecordData* record, int offset) {
  const uint8_t* slot = RecordBytes(record) + offset;
  const int32_t s = LoadInt32(slot);
  if (s == 0) {
    static const uint8_t empty = 0;
    return {false, 0, &empty};
  }
  if (s == 1) return {true, 0, nullptr};
  // The bytes 41 42 (hex) give s = 0x20004241: the shift yields length 2, and little-endian order
  // puts the value at the slot's first byte.
  if (s >= 0 && (s & 0x30000000) != 0) return {false, static_cast<uint32_t>(s) >> 28, slot};
  const uint8_t* item = slot + (static_cast<uint32_t>(s) & 0x7FFFFFFFu);
  if (item[0] & 1) return {false, static_cast<uint32_t>(item[0] >> 1), item + 1};
  return {false, static_cast<uint32_t>(LoadInt32(item)) >> 1, item + 4};
}

void WriteVarDataSlot(Record* record, int offset, const void* data, uint64_t n) {
  int32_t slot;
  if (n == 0) {
    slot = data ? 0 : 1;
  } else if (n <= 3) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    std::memcpy(bytes, data, n);
    slot = LoadInt32(bytes) | static_cast<int32_t>(n << 28);
  } else {
    const int position = record->AddVarData(data, n);
    // With F = 10 and a slot at 6, the first item has position 4, so the distance is 4 + 10 - 6 =
    // 8 and the item starts at byte 14. For a slot inside the fixed part the distance is at least
    // 8, so it cannot be mistaken for slot 0 or 1.
    const uint32_t distance = static_cast<uint32_t>(position) +
                              static_cast<uint32_t>(record->FixedSize()) -
                              static_cast<uint32_t>(offset);
    slot = static_cast<int32_t>(distance >= 0x10000000u ? (distance | 0x80000000u) : distance);
  }
  // The buffer is fetched only now because AddVarData may have replaced it.
  StoreInt32(record->GetWritableRecord() + offset, slot);
}

}  // namespace KBT
