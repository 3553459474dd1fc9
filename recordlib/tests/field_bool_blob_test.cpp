/*
 * Checks how a boolean field and a blob field lay values out in a record and read them back. A
 * test typically puts a field behind one filler byte, writes through a setter, then compares both
 * the raw bytes and the getters' results, so a setter and a getter that are wrong in the same way
 * still fail. The boolean field keeps value and null in one byte; the blob field has a four-byte
 * slot that holds a short value itself or leads to an item in the variable part. A recording
 * engine shows whether a conversion reported anything.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/field_blob.h"
#include "recordlib/field_bool.h"
#include "recordlib/tests/field_test_support.h"

using namespace KBT;
using KBT::testing_support::RecordingEngine;
using KBT::testing_support::U16;

namespace {

// Ties one field to its engine and record for a single case. The field keeps the engine's address,
// so engine is declared before f and destroyed after it, and a Placed must stay where it was
// built.
struct Placed {
  explicit Placed(FieldBase* field) : f(field) {
    // Offset 1 leaves byte 0 as a filler, whose 0xEE would change if a setter wrote too far
    // forward.
    f->SetOffset(1);
    f->SetEngine(&engine);
    rec = std::make_unique<Record>(1 + f->GetRawSize(), f->IsVarData());
    std::memset(rec->RawBuffer(), 0xEE, 1 + f->GetRawSize());
    rec->Reset();
  }
  const RecordData* data() { return rec->GetRecord(); }
  uint8_t byte() { return RecordBytes(data())[1]; }
  // Reads the four slot bytes as one number, past the field's getters; this suits a blob field
  // only, since a boolean field has a single byte here.
  int32_t slot() { return LoadInt32(RecordBytes(data()) + 1); }
  RecordingEngine engine;
  SmartPointerRefObj<FieldBase> f;
  std::unique_ptr<Record> rec;
};

// A non-zero number is stored as 1, and null as 2. The low 32 bits of 2^40 are zero, so it would
// turn into 0 if it were cut to an int32 first. NaN counts as true because it does not compare
// equal to zero, while -0.0 does.
TEST(BoolField, StoresOneByte) {
  struct Case {
    const char* name;
    std::function<void(const FieldBase*, Record*)> set;
    uint8_t byte;
  } cases[] = {
      {"bool true", [](auto f, auto r) { f->SetFromBool(r, true); }, 1},
      {"bool false", [](auto f, auto r) { f->SetFromBool(r, false); }, 0},
      {"int32 -3", [](auto f, auto r) { f->SetFromInt32(r, -3); }, 1},
      {"int64 2^40", [](auto f, auto r) { f->SetFromInt64(r, 1099511627776LL); }, 1},
      {"int64 0", [](auto f, auto r) { f->SetFromInt64(r, 0); }, 0},
      {"double 0.5", [](auto f, auto r) { f->SetFromDouble(r, 0.5); }, 1},
      {"double 0.0", [](auto f, auto r) { f->SetFromDouble(r, 0.0); }, 0},
      {"double -0.0", [](auto f, auto r) { f->SetFromDouble(r, -0.0); }, 0},
      {"double NaN",
       [](auto f, auto r) { f->SetFromDouble(r, std::numeric_limits<double>::quiet_NaN()); }, 1},
      {"null", [](auto f, auto r) { f->SetNull(r); }, 2},
  };
  for (const auto& c : cases) {
    Placed p(new Field_Bool(u"B"));
    c.set(p.f.get(), p.rec.get());
    EXPECT_EQ(p.byte(), c.byte) << c.name;
    EXPECT_EQ(RecordBytes(p.data())[0], 0xEE) << c.name;
  }
}

TEST(BoolField, TextToBoolLooksAtTheFirstCharacterOnly) {
  struct Case {
    std::u16string text;
    bool value;
  } cases[] = {
      {u"T", true},       {u"true", true}, {u"TRUE", true}, {u"1", true},   {u"9", true},
      {u"12", true},      {u"t", true},    {u"0", false},   {u"01", false}, {u"F", false},
      {u"false", false},  {u"yes", false}, {u" 1", false},  {u"-1", false}, {u"", false},
      {u"\u0131", false},  // low byte '1' is not enough
  };
  for (const auto& c : cases) {
    for (bool wide : {false, true}) {
      Placed p(new Field_Bool(u"B"));
      if (wide) {
        p.f->SetFromString(p.rec.get(), c.text.c_str(), c.text.size());
      } else {
        std::string n;
        // Characters above 255 become '?'. A plain cast would cut U+0131 to 0x31, the digit 1, and
        // turn that case true.
        for (char16_t u : c.text) n += static_cast<char>(u > 255 ? '?' : u);
        p.f->SetFromString(p.rec.get(), n.c_str(), n.size());
      }
      // Even empty or unknown text gives a definite false, not null.
      EXPECT_FALSE(p.f->GetNull(p.data()));
      EXPECT_EQ(p.f->GetAsBool(p.data()).value, c.value)
          << std::string(c.text.begin(), c.text.end()) << (wide ? " wide" : "");
    }
  }
}

// The two low bits decide: bit 1 means null and bit 0 is the value. So 3 is null and its value
// reads false, 0x81 is true, and 0xFC, with both bits clear, is false.
TEST(BoolField, ReadsAndTexts) {
  struct Case {
    uint8_t byte;
    bool isNull;
    bool value;
    const char* text;
  } cases[] = {
      {0, false, false, "False"}, {1, false, true, "True"},    {2, true, false, ""},
      {3, true, false, ""},       {0x81, false, true, "True"}, {0xFC, false, false, "False"},
  };
  for (const auto& c : cases) {
    Placed p(new Field_Bool(u"B"));
    // Written directly, since the setters tested above store 0, 1 or 2 and would not produce 3,
    // 0x81 or 0xFC.
    p.rec->RawBuffer()[1] = c.byte;
    const RecordData* d = p.data();
    EXPECT_EQ(p.f->GetNull(d), c.isNull) << int(c.byte);
    BoolVal b = p.f->GetAsBool(d);
    EXPECT_EQ(b.isNull, c.isNull);
    EXPECT_EQ(b.value, c.value);
    Int32Val i = p.f->GetAsInt32(d);
    EXPECT_EQ(i.isNull, c.isNull);
    EXPECT_EQ(i.value, c.value ? 1 : 0);
    EXPECT_EQ(p.f->GetAsInt64(d).value, c.value ? 1 : 0);
    DoubleVal dv = p.f->GetAsDouble(d);
    EXPECT_EQ(dv.isNull, c.isNull);
    EXPECT_EQ(dv.value, c.value ? 1.0 : 0.0);
    AStringVal a = p.f->GetAsAString(d);
    EXPECT_EQ(a.isNull, c.isNull);
    EXPECT_EQ(std::string(a.value.data, a.value.length), c.text);
    WStringVal w = p.f->GetAsWString(d);
    EXPECT_EQ(std::u16string(w.value.data, w.value.length), U16(c.text));
  }
}

TEST(BoolField, ByteBlocksAreNotSupportedAndNothingIsReported) {
  Placed p(new Field_Bool(u"B"));
  EXPECT_THROW(p.f->GetAsBlob(p.data()), Error);
  // An empty value with a null pointer is refused too, so a blob write is no way to set null.
  EXPECT_THROW(p.f->SetFromBlob(p.rec.get(), {0, nullptr}), Error);
  EXPECT_THROW(p.f->GetAsSpatialBlob(p.data()), Error);
  p.f->SetFromString(p.rec.get(), u"garbage");
  EXPECT_TRUE(p.engine.messages.empty());
  EXPECT_EQ(p.f->GetRawSize(), 1);
  EXPECT_EQ(p.f->GetMaxBytes(), 1);
  EXPECT_EQ(p.f->GetScale(), 0);
}

// Both setters must give the same layout. Slot 1 means null and 0 means empty, told apart by the
// data pointer and not by the count. A short value sits in the slot, low byte first, with its
// count from bit 28 up: "abc" is 3 << 28 plus 0x636261, which gives 0x30636261. Four bytes no
// longer fit and become an item.
TEST(BlobField, SlotsAndItems) {
  const std::string b128(128, '\x07');
  struct Case {
    const char* name;
    const char* data;
    uint32_t n;
    int32_t slot;          // 0x7FFFFFFF: item
    uint32_t prefixBytes;  // of the item
    // Twice the byte count, plus 1 when the prefix is a single byte: 4 bytes give 9. For 128 bytes
    // that form would need 257, too much for one byte, so an int32 holding 256 is used.
    uint32_t prefix;
  } cases[] = {
      {"count 0, null pointer: null", nullptr, 0, 1, 0, 0},
      {"count 0, pointer: empty", "", 0, 0, 0, 0},
      {"three bytes inline", "abc", 3, 0x30636261, 0, 0},
      {"one byte inline", "\x80", 1, 0x10000080, 0, 0},
      {"four bytes: item", "abcd", 4, 0x7FFFFFFF, 1, 9},
      {"128 bytes: int32 prefix", b128.data(), 128, 0x7FFFFFFF, 4, 256},
  };
  for (bool spatial : {false, true}) {
    for (const auto& c : cases) {
      Placed p(new Field_Blob(u"G", spatial));
      if (spatial) {
        p.f->SetFromSpatialBlob(p.rec.get(), {c.n, c.data});
      } else {
        p.f->SetFromBlob(p.rec.get(), {c.n, c.data});
      }
      const uint8_t* b = RecordBytes(p.data());
      // Offset of the variable part's int32 length: one filler byte plus the four-byte slot.
      const int F = 5;
      if (c.slot != 0x7FFFFFFF) {
        EXPECT_EQ(p.slot(), c.slot) << c.name;
        EXPECT_EQ(LoadInt32(b + F), 0) << c.name;
      } else {
        // The slot holds the distance from itself to the item: the item starts at 9, behind the
        // length, and the slot is at 1, which gives 8.
        EXPECT_EQ(p.slot(), F + 4 - 1) << c.name;
        // The length counts the prefix as well as the bytes, so "abcd" gives 5.
        EXPECT_EQ(LoadInt32(b + F), static_cast<int32_t>(c.prefixBytes + c.n)) << c.name;
        EXPECT_EQ(c.prefixBytes == 1 ? b[F + 4] : static_cast<uint32_t>(LoadInt32(b + F + 4)),
                  c.prefix)
            << c.name;
      }
      BlobVal v = p.f->GetAsBlob(p.data());
      EXPECT_EQ(v.isNull, c.data == nullptr) << c.name;
      EXPECT_EQ(p.f->GetNull(p.data()), c.data == nullptr) << c.name;
      // A wrong length ends the test here, because the memcmp below reads c.n bytes from the
      // returned pointer.
      ASSERT_EQ(v.value.length, c.n) << c.name;
      if (c.n) {
        EXPECT_EQ(std::memcmp(v.value.data, c.data, c.n), 0) << c.name;
      }
      // Texts never show the bytes.
      AStringVal a = p.f->GetAsAString(p.data());
      EXPECT_EQ(a.isNull, c.data == nullptr);
      // A null blob still has the text "[Null]" although isNull is set, and a plain blob says
      // "SpatialObject" just as a spatial one does.
      EXPECT_EQ(std::string(a.value.data, a.value.length), c.data ? "SpatialObject" : "[Null]");
      WStringVal w = p.f->GetAsWString(p.data());
      EXPECT_EQ(std::u16string(w.value.data, w.value.length),
                c.data ? u"SpatialObject" : u"[Null]");
      EXPECT_TRUE(p.engine.messages.empty());
    }
  }
}

TEST(BlobField, SpatialReadOnlyForNull) {
  Placed p(new Field_Blob(u"G", false));
  p.f->SetNull(p.rec.get());
  EXPECT_EQ(p.slot(), 1);
  EXPECT_TRUE(p.f->GetAsSpatialBlob(p.data()).isNull);
  // bytes.data() is not a null pointer even for n = 0, so that case stores an empty value, not
  // null, and the read has to throw.
  for (uint32_t n : {0u, 2u, 10u}) {
    p.rec->Reset();
    std::string bytes(n, 'x');
    p.f->SetFromBlob(p.rec.get(), {n, bytes.data()});
    try {
      p.f->GetAsSpatialBlob(p.data());
      ADD_FAILURE() << n;
    } catch (const Error& e) {
      EXPECT_EQ(U16(e.GetMessage()),
                u"Internal Error in Field_Blob::GetAsSpatialBlob: Invalid SpatialBlob.");
    }
  }
}

// The message names the method in which the call ends: bool, int64 and double reads fail under
// GetAsInt32, and a bool write under SetFromInt32. Changing that forwarding changes the texts
// expected here.
TEST(BlobField, UnsupportedOperationsThrowAndLeaveTheRecord) {
  Placed p(new Field_Blob(u"G", false));
  p.f->SetFromBlob(p.rec.get(), {3, "abc"});
  struct Case {
    std::function<void()> call;
    const char16_t* message;
  } cases[] = {
      {[&] { p.f->GetAsInt32(p.data()); },
       u"Internal Error in Field_Blob::GetAsInt32: Not supported."},
      {[&] { p.f->GetAsBool(p.data()); },
       u"Internal Error in Field_Blob::GetAsInt32: Not supported."},
      {[&] { p.f->GetAsInt64(p.data()); },
       u"Internal Error in Field_Blob::GetAsInt32: Not supported."},
      {[&] { p.f->GetAsDouble(p.data()); },
       u"Internal Error in Field_Blob::GetAsInt32: Not supported."},
      {[&] { p.f->SetFromInt32(p.rec.get(), 1); },
       u"Internal Error in Field_Blob::SetFromInt32: Not supported."},
      {[&] { p.f->SetFromBool(p.rec.get(), true); },
       u"Internal Error in Field_Blob::SetFromInt32: Not supported."},
      {[&] { p.f->SetFromInt64(p.rec.get(), 1); },
       u"Internal Error in Field_Blob::SetFromInt64: Not supported."},
      {[&] { p.f->SetFromDouble(p.rec.get(), 1); },
       u"Internal Error in Field_Blob::SetFromDouble: Not supported."},
      {[&] { p.f->SetFromString(p.rec.get(), "a", 1); },
       u"Internal Error in Field_Blob::SetFromString: Not supported."},
      {[&] { p.f->SetFromString(p.rec.get(), u"a", 1); },
       u"Internal Error in Field_Blob::SetFromString: Not supported."},
      {[&] { p.f->SetFromString(p.rec.get(), u"a"); },
       u"Internal Error in Field_Blob::SetFromString: Not supported."},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << std::string(c.message, c.message + WLen(c.message));
    } catch (const Error& e) {
      EXPECT_EQ(U16(e.GetMessage()), c.message);
    }
    // Checked after each call: "abc" still sits inline in the slot, so a refused setter wrote
    // nothing there.
    EXPECT_EQ(p.slot(), 0x30636261);
  }
  EXPECT_TRUE(p.engine.messages.empty());
  EXPECT_EQ(p.f->GetMessageCount(), 0);
}

// Plain and spatial blobs share their sizes and differ in the field type, which a copy must keep.
// A copy also carries over the offset, so it finds its value at the same place in a record.
TEST(BlobField, SizesAndCopy) {
  for (bool spatial : {false, true}) {
    SmartPointerRefObj<FieldBase> f(new Field_Blob(u"G", spatial));
    EXPECT_EQ(f->GetFieldType(), spatial ? E_FT_SpatialObj : E_FT_Blob);
    EXPECT_EQ(f->GetRawSize(), 4);
    EXPECT_TRUE(f->IsVarData());
    EXPECT_EQ(f->GetSize(), 2147483647);
    EXPECT_EQ(f->GetMaxBytes(), 2147483647);
    EXPECT_EQ(f->GetScale(), 0);
    f->SetOffset(9);
    f->SetSource(Tstr<WChar>(u"s"));
    SmartPointerRefObj<FieldBase> c = f->Copy();
    EXPECT_EQ(c->GetFieldType(), f->GetFieldType());
    EXPECT_EQ(c->GetOffset(), 9);
    EXPECT_EQ(U16(c->GetSource()), u"s");
  }
  SmartPointerRefObj<FieldBase> b(new Field_Bool(u"B"));
  b->SetOffset(3);
  b->SetDescription(Tstr<WChar>(u"d"));
  SmartPointerRefObj<FieldBase> bc = b->Copy();
  EXPECT_EQ(bc->GetFieldType(), E_FT_Bool);
  EXPECT_EQ(bc->GetOffset(), 3);
  EXPECT_EQ(U16(bc->GetDescription()), u"d");
}

TEST(BlobField, CopyWithinOneRecordWhileItGrows) {
  // The second blob is set from the first blob's bytes, which lie inside the
  // record that must grow to hold the copy.
  SmartPointerRefObj<FieldBase> a(new Field_Blob(u"a", false));
  SmartPointerRefObj<FieldBase> b(new Field_Blob(u"b", false));
  bool var;
  int F = testing_support::PlaceFields({a.get(), b.get()}, &var);
  Record r(F, var);
  r.Reset();
  std::vector<uint8_t> bytes(1000);
  // The pattern repeats only after 256 bytes, so a copy shifted by fewer bytes than that fails the
  // comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  a->SetFromBlob(&r, {1000, bytes.data()});
  b->SetFromBlob(&r, {20, bytes.data()});  // fills the buffer far enough that the copy must grow it
  const uint32_t before = r.AllocatedSize();
  // If growing moves the buffer, a setter that went on reading from the old address would copy
  // memory the record no longer owns.
  b->SetFromBlob(&r, a->GetAsBlob(r.GetRecord()).value);
  // Without growth the comparison could pass without the case having been exercised.
  EXPECT_GT(r.AllocatedSize(), before);
  BlobVal v = b->GetAsBlob(r.GetRecord());
  ASSERT_EQ(v.value.length, 1000u);
  EXPECT_EQ(std::memcmp(v.value.data, bytes.data(), 1000), 0);
}

}  // namespace
