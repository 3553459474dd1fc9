/*
 * Pins down the byte layout of records by building them and reading the raw bytes back. A record
 * is a fixed part, then a four-byte length word, then items of variable data; a four-byte slot in
 * the fixed part holds null, a short value or the distance to an item. The usual order is Reset,
 * adding data, then GetRecord, which writes the length word left pending until then. Growth, the
 * size limit and records filled from outside are checked against the same layout.
 */
#include "recordlib/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recordlib/error.h"

using namespace KBT;

namespace {

std::u16string Msg(const Error& e) {
  Tstr<WChar> m = e.GetMessage();
  return std::u16string(m.c_str(), m.Length());
}

TEST(Record, WithoutVarDataIsExactlyTheFixedPart) {
  Record r(35, false);
  EXPECT_EQ(r.AllocatedSize(), 35u);
  EXPECT_EQ(r.TotalSize(), 35u);
  std::memset(r.RawBuffer(), 0xAB, 35);
  r.GetRecord();  // no length word to write: nothing past byte 35 is touched
  for (int i = 0; i < 35; ++i) ASSERT_EQ(r.RawBuffer()[i], 0xAB);
}

TEST(Record, NewBufferIsZeroFilledAndSizedForVarData) {
  Record r(10, true);
  EXPECT_EQ(r.AllocatedSize(), 28u);  // 2 * (F + 4)
  for (uint32_t i = 0; i < r.AllocatedSize(); ++i) ASSERT_EQ(r.RawBuffer()[i], 0) << i;
  EXPECT_TRUE(r.LengthPending());
  EXPECT_EQ(r.VarDataLength(), 0);
}

// One value to write through a slot. An item's prefix is twice the length, plus one when it takes
// a single byte: 4 bytes give 9 and 127 give 255, while 128 no longer fits and gives 256 in four
// bytes.
struct SlotCase {
  const char* name;
  const char* bytes;  // null: null pointer
  uint32_t n;
  int32_t slot;         // expected slot; 0x7FFFFFFF: a reference (checked below)
  int itemPrefixBytes;  // bytes of the item's prefix, 0 when no item
  uint32_t prefixValue;
};

// Values of one to three bytes live in the slot itself, with the count in the top four bits and
// the first byte lowest: "ab" is 0x20006261. Empty is 0 and null is 1, so the two stay distinct.
TEST(Record, SlotEncodingByValueLength) {
  const std::string s127(127, 'x'), s128(128, 'y'), s300(300, 'z');
  const SlotCase cases[] = {
      {"null pointer, no bytes", nullptr, 0, 1, 0, 0},
      {"empty value", "", 0, 0, 0, 0},
      {"one byte inline", "a", 1, 0x10000061, 0, 0},
      {"two bytes inline", "ab", 2, 0x20006261, 0, 0},
      {"three bytes inline", "abc", 3, 0x30636261, 0, 0},
      {"four bytes: item", "abcd", 4, 0x7FFFFFFF, 1, 9},
      {"127 bytes: one-byte prefix", s127.c_str(), 127, 0x7FFFFFFF, 1, 255},
      {"128 bytes: four-byte prefix", s128.c_str(), 128, 0x7FFFFFFF, 4, 256},
      {"300 bytes", s300.c_str(), 300, 0x7FFFFFFF, 4, 600},
  };
  // The slot is not at byte 0, so that a distance from the slot (12 + 4 - 4 = 12) differs from a
  // position in the record (16).
  const int F = 12, offset = 4;
  for (const auto& c : cases) {
    Record r(F, true);
    r.Reset();
    WriteVarDataSlot(&r, offset, c.bytes, c.n);
    const uint8_t* b = RecordBytes(r.GetRecord());
    const int32_t slot = LoadInt32(b + offset);
    if (c.slot != 0x7FFFFFFF) {
      EXPECT_EQ(slot, c.slot) << c.name;
      EXPECT_EQ(LoadInt32(b + F), 0) << c.name;  // no item added
    } else {
      // The first item sits at F + 4 (position 4); the slot is the distance.
      EXPECT_EQ(slot, F + 4 - offset) << c.name;
      EXPECT_EQ(LoadInt32(b + F), static_cast<int32_t>(c.itemPrefixBytes + c.n)) << c.name;
      const uint32_t prefix = c.itemPrefixBytes == 1 ? b[F + 4] : LoadInt32(b + F + 4);
      EXPECT_EQ(prefix, c.prefixValue) << c.name;
      EXPECT_EQ(std::memcmp(b + F + 4 + c.itemPrefixBytes, c.bytes, c.n), 0) << c.name;
    }
    VarDataValue v = ReadVarDataSlot(r.GetRecord(), offset);
    EXPECT_EQ(v.isNull, c.bytes == nullptr) << c.name;
    EXPECT_EQ(v.length, c.n) << c.name;
    if (c.n) {
      EXPECT_EQ(std::memcmp(v.data, c.bytes, c.n), 0) << c.name;
    }
  }
}

TEST(Record, AddVarDataReturnsPositionsAndLengthWordSumsItems) {
  Record r(8, true);
  r.Reset();
  EXPECT_EQ(r.AddVarData("abcd", 4), 4);    // first item at F + 4
  EXPECT_EQ(r.AddVarData("efghij", 6), 9);  // after 1 + 4 bytes
  EXPECT_TRUE(r.LengthPending());
  const uint8_t* b = RecordBytes(r.GetRecord());
  EXPECT_FALSE(r.LengthPending());
  EXPECT_EQ(LoadInt32(b + 8), 12);  // (1 + 4) + (1 + 6)
  EXPECT_EQ(r.TotalSize(), 8u + 4 + 12);
  // A second fill after Reset starts again at position 4, keeping the buffer.
  const uint32_t allocated = r.AllocatedSize();
  r.Reset();
  EXPECT_EQ(r.AddVarData("wxyz", 4), 4);
  EXPECT_EQ(LoadInt32(RecordBytes(r.GetRecord()) + 8), 5);
  EXPECT_EQ(r.AllocatedSize(), allocated);
}

TEST(Record, GrowthDoublesKeepsBytesAndZeroFills) {
  Record r(4, true);  // 16 bytes
  r.Reset();
  std::memcpy(r.RawBuffer(), "FIX!", 4);
  std::string big(100, 'q');
  EXPECT_EQ(r.AddVarData(big.data(), big.size()), 4);
  // Fixed part, length word, one-byte prefix and value make 109 bytes, so 218 are allocated and
  // those past 109 must be zero.
  const uint32_t need = 4 + 4 + 1 + 100;
  EXPECT_EQ(r.AllocatedSize(), 2 * need);
  const uint8_t* b = RecordBytes(r.GetRecord());
  EXPECT_EQ(std::memcmp(b, "FIX!", 4), 0);
  EXPECT_EQ(b[8], 201);
  EXPECT_EQ(std::memcmp(b + 9, big.data(), 100), 0);
  for (uint32_t i = need; i < r.AllocatedSize(); ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST(Record, GrowthWhileTheSourceLiesInsideTheRecord) {
  // A value copied from this record's own bytes must survive the move of the
  // buffer that its copy causes.
  Record r(16, true);  // 40 bytes
  r.Reset();
  for (int i = 0; i < 16; ++i) r.RawBuffer()[i] = static_cast<uint8_t>('A' + i);
  r.AddVarData(r.RawBuffer(), 16);  // 20 + 17 = 37 bytes: fits
  ASSERT_EQ(r.AllocatedSize(), 40u);
  // The 37 bytes in use plus 17 more make 54, above the 40 allocated. Byte 20 is the first item's
  // prefix, so its value starts at 21. Freeing the old buffer before copying would lose the
  // source.
  int pos = r.AddVarData(r.RawBuffer() + 21, 16);  // the first item's bytes; grows
  EXPECT_GT(r.AllocatedSize(), 40u);
  const uint8_t* b = RecordBytes(r.GetRecord());
  EXPECT_EQ(std::memcmp(b + 16 + pos + 1, "ABCDEFGHIJKLMNOP", 16), 0);
}

// A refused value must leave the length, the allocation and the earlier item as they were. The
// messages differ only in the closing full stop, which shows whether the value by itself or the
// value with its prefix was refused.
TEST(Record, SizeLimitsThrowBeforeAnythingChanges) {
  struct Case {
    const char* name;
    int F;
    uint64_t n;
    const char16_t* message;
  } cases[] = {
      {"value alone passes the limit", 8, 0xFFFFFFFFull,
       u"Record too big:  Records are limited to 2147483647 bytes"},
      {"huge 64-bit count does not wrap", 8, ~0ull,
       u"Record too big:  Records are limited to 2147483647 bytes"},
      // 17 bytes in use (F, length word, the first item): the value fits, its prefix not.
      {"the prefix tips it over", 8, 2147483647ull - 17,
       u"Record too big:  Records are limited to 2147483647 bytes."},
  };
  for (const auto& c : cases) {
    Record r(c.F, true);
    r.Reset();
    r.AddVarData("abcd", 4);
    const uint32_t allocated = r.AllocatedSize();
    try {
      r.AddVarData(nullptr, c.n);
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(Msg(e), c.message) << c.name;
    }
    EXPECT_EQ(r.VarDataLength(), 5) << c.name;
    EXPECT_EQ(r.AllocatedSize(), allocated) << c.name;
    EXPECT_EQ(LoadInt32(RecordBytes(r.GetRecord()) + c.F), 5) << c.name;
  }
}

TEST(Record, AllocateChecksTheLimitAndGrowsOnlyVarDataRecords) {
  Record r(8, true);
  try {
    // With the 8 + 4 bytes before it, this comes to 2147483648, one over the limit.
    r.Allocate(2147483647ull - 8 - 3);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(Msg(e), u"Record too big:  Records are limited to 2147483647 bytes.");
  }
  try {
    // Adding the 12 bytes of fixed part and length word would give 9, which a plain comparison
    // with the limit would let through.
    r.Allocate(~0ull - 2);  // would wrap in 64 bits
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(Msg(e), u"Record too big:  Records are limited to 2147483647 bytes.");
  }
  // 100 bytes behind the 8 + 4 already there need 112, doubled on growth.
  r.Allocate(100);
  EXPECT_EQ(r.AllocatedSize(), 2u * 112);
  for (uint32_t i = 0; i < r.AllocatedSize(); ++i) ASSERT_EQ(r.RawBuffer()[i], 0);
  Record fixed(8, false);
  fixed.Allocate(100);
  EXPECT_EQ(fixed.AllocatedSize(), 8u);
}

TEST(Record, FixedSizeTooLargeForALengthWord) {
  try {
    // The fixed size alone is within the limit; its length word brings it to 2147483648, so the
    // constructor throws.
    Record r(2147483647 - 3, true);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(Msg(e), u"Record too big:  Records are limited to 2147483647 bytes.");
  }
}

TEST(Record, ResetKeepsTheFixedPart) {
  Record r(6, true);
  std::memcpy(r.RawBuffer(), "fixed!", 6);
  r.AddVarData("12345", 5);
  r.Reset();
  EXPECT_EQ(r.VarDataLength(), 0);
  const uint8_t* b = RecordBytes(r.GetRecord());
  EXPECT_EQ(std::memcmp(b, "fixed!", 6), 0);
  EXPECT_EQ(LoadInt32(b + 6), 0);
}

TEST(Record, ReadRecordAppendsAfterItsVarData) {
  // A record filled from a file knows its variable data: an item added later
  // lands behind it and the length word counts both.
  Record r(4, true);
  uint8_t* b = r.RawBuffer();
  StoreInt32(b, 8);  // slot -> item at byte 8
  StoreInt32(b + 4, 5);
  // The prefix is 2 * 4 + 1; with four value bytes the item fills the 5 bytes stored as the
  // length.
  b[8] = 9;
  std::memcpy(b + 9, "wxyz", 4);
  // Raw writes do not move the append position, so the length must be handed over before adding;
  // the next item then lands at 4 + 5 = 9.
  r.SetReadVarDataLength(5);
  int pos = r.AddVarData("ABCD", 4);
  EXPECT_EQ(pos, 9);
  const uint8_t* c = RecordBytes(r.GetRecord());
  EXPECT_EQ(LoadInt32(c + 4), 10);
  EXPECT_EQ(std::memcmp(c + 9, "wxyz", 4), 0);
  EXPECT_EQ(std::memcmp(c + 14, "ABCD", 4), 0);
}

// The low bit of the prefix picks its width: odd is one byte (5 = 2 * 2 + 1), even is four (6 = 2
// * 3). Bit 31 of a slot marks a reference and is not part of the distance, so 0x80000008 leads to
// byte 8. A one-byte value is accepted as an item although WriteVarDataSlot would put it inline.
TEST(Record, ReaderAcceptsAnyItemAndBit31References) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool isNull;
    std::string value;
  } cases[] = {
      {"bit 31 reference", {0x08, 0, 0, 0x80, 0, 0, 0, 0, 5, 'h', 'i'}, false, "hi"},
      {"four-byte prefix for a short item", {4, 0, 0, 0, 6, 0, 0, 0, 'a', 'b', 'c'}, false, "abc"},
      {"one-byte item of one byte", {4, 0, 0, 0, 3, 'z'}, false, "z"},
      {"null", {1, 0, 0, 0}, true, ""},
  };
  for (const auto& c : cases) {
    VarDataValue v = ReadVarDataSlot(reinterpret_cast<const RecordData*>(c.bytes.data()), 0);
    EXPECT_EQ(v.isNull, c.isNull) << c.name;
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(v.data ? v.data : (const uint8_t*)""), v.length),
        c.value)
        << c.name;
  }
}

}  // namespace
