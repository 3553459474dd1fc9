/*
 * Tests what a field inherits from its base class, using a probe field that stores one int32 and a
 * null byte in a five-byte record. Values written through the base's other setters are read back
 * through the probe's int32 methods, which shows that the conversions meet there. The message
 * tests attach a recording engine, report problems and check what reached it, so the order of
 * attaching and reporting matters. The remaining tests check type names, text sizes and the errors
 * for unsupported or oversized fields.
 */
#include "recordlib/field_base.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "recordlib/error.h"
#include "recordlib/tests/field_test_support.h"

using namespace KBT;
using KBT::testing_support::RecordingEngine;
using KBT::testing_support::U16;

namespace {

// A field whose only value is one int32; everything else comes from the base.
class IntProbeField : public FieldBase {
 public:
  // The raw size 5 is four bytes of value at offset_ plus one null byte at offset_ + 4. The
  // methods below rely on this split, and records in these tests are made five bytes long to
  // match.
  explicit IntProbeField(const WChar* name)
      : FieldBase(WStringNoCase(name), E_FT_Int32, 5, false, 4, -1) {}
  SmartPointerRefObj<FieldBase> Copy() const override { return new IntProbeField(name_.c_str()); }
  // The null byte is tested first and a null is returned with value 0, so bytes left over from an
  // earlier value never show through.
  Int32Val GetAsInt32(const RecordData* r) const override {
    const uint8_t* b = RecordBytes(r) + offset_;
    if (b[4]) return {true, 0};
    return {false, LoadInt32(b)};
  }
  AStringVal GetAsAString(const RecordData*) const override { return {true, {0, ""}}; }
  WStringVal GetAsWString(const RecordData*) const override { return {true, {0, u""}}; }
  // Writing a value also clears the null byte; without that, a field once set to null would stay
  // null.
  void SetFromInt32(Record* r, int v) const override {
    uint8_t* b = r->GetWritableRecord() + offset_;
    StoreInt32(b, v);
    b[4] = 0;
  }
  // These setters store nothing, so a base method that wrote through one of them would leave the
  // old value behind and fail the checks.
  void SetFromInt64(Record*, long long) const override {}
  void SetFromDouble(Record*, double) const override {}
  void SetFromString(Record*, const char*, unsigned long long) const override {}
  // Stores the length instead of the text, which makes the length measured by the base's shorter
  // overload readable as an int32.
  void SetFromString(Record* r, const WChar*, unsigned long long length) const override {
    SetFromInt32(r, static_cast<int>(length));
  }
  using FieldBase::SetFromString;
  bool GetNull(const RecordData* r) const override { return RecordBytes(r)[offset_ + 4] != 0; }
  // Only the flag changes; the four value bytes keep their old content.
  void SetNull(Record* r) const override { r->GetWritableRecord()[offset_ + 4] = 1; }
};

TEST(FieldTypes, NamesOfEveryType) {
  // The position in this list is the numeric value of the type, so the order must follow the enum
  // from 0 to 17.
  const char16_t* names[] = {u"Unknown",  u"Bool",         u"Byte",      u"Int16",  u"Int32",
                             u"Int64",    u"FixedDecimal", u"Float",     u"Double", u"String",
                             u"WString",  u"V_String",     u"V_WString", u"Date",   u"Time",
                             u"DateTime", u"Blob",         u"SpatialObj"};
  for (int t = 0; t <= 17; ++t) {
    EXPECT_EQ(U16(GetNameFromFieldType(static_cast<E_FieldType>(t))), names[t]) << t;
    // Every name maps back to its own type.
    EXPECT_EQ(GetFieldTypeFromName(names[t]), t == 0 ? E_FT_Unknown : t) << t;
  }
}

TEST(FieldTypes, TypeFromLeadingLetters) {
  // Case is ignored and a few letters are enough, but longer names can resolve differently: "Dx"
  // gives Date while "Dxxxx" gives DateTime, and "I" gives Int64 while "int1" gives Int16.
  // Unmatched text gives E_FT_Unknown, which the XML form of RecordInfo::AddField turns into an
  // error.
  struct Case {
    const char16_t* name;
    E_FieldType type;
  } cases[] = {
      {u"datetime", E_FT_DateTime}, {u"DATE", E_FT_Date},       {u"Dx", E_FT_Date},
      {u"Dxxxx", E_FT_DateTime},    {u"do", E_FT_Double},       {u"b", E_FT_Byte},
      {u"bl", E_FT_Blob},           {u"bo", E_FT_Bool},         {u"fi", E_FT_FixedDecimal},
      {u"fx", E_FT_Float},          {u"I", E_FT_Int64},         {u"int1", E_FT_Int16},
      {u"Int3", E_FT_Int32},        {u"Int8", E_FT_Int64},      {u"st", E_FT_String},
      {u"sp", E_FT_SpatialObj},     {u"S", E_FT_SpatialObj},    {u"t", E_FT_Time},
      {u"v_s", E_FT_V_String},      {u"V", E_FT_V_WString},     {u"w", E_FT_WString},
      {u"", E_FT_Unknown},          {u"Unknown", E_FT_Unknown}, {u"xyz", E_FT_Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetFieldTypeFromName(c.name), c.type) << std::string(c.name, c.name + WLen(c.name));
  }
  EXPECT_EQ(GetFieldTypeFromName(nullptr), E_FT_Unknown);
}

TEST(FieldTypes, MinimumStringSizes) {
  EXPECT_EQ(GetMinimumStringSize(E_FT_Bool, 7), 5);
  // The lowest int64, -9223372036854775808, takes 20 characters with its sign. The requested 7 is
  // raised to that, whereas String below keeps its 7.
  EXPECT_EQ(GetMinimumStringSize(E_FT_Int64, 7), 20);
  EXPECT_EQ(GetMinimumStringSize(E_FT_Double, 7), 23);
  EXPECT_EQ(GetMinimumStringSize(E_FT_DateTime, 7), 19);
  EXPECT_EQ(GetMinimumStringSize(E_FT_String, 7), 7);
  EXPECT_EQ(GetMinimumStringSize(E_FT_Blob, 0), 0);
}

TEST(FieldBase, BaseGettersGoThroughInt32) {
  IntProbeField f(u"n");
  Record r(5, false);
  f.SetFromInt32(&r, -5);
  EXPECT_EQ(f.GetAsInt64(r.GetRecord()).value, -5);
  EXPECT_FALSE(f.GetAsInt64(r.GetRecord()).isNull);
  EXPECT_EQ(f.GetAsDouble(r.GetRecord()).value, -5.0);
  EXPECT_TRUE(f.GetAsBool(r.GetRecord()).value);
  f.SetFromBool(&r, false);
  EXPECT_EQ(f.GetAsInt32(r.GetRecord()).value, 0);
  EXPECT_FALSE(f.GetAsBool(r.GetRecord()).value);
  f.SetFromBool(&r, true);
  EXPECT_EQ(f.GetAsInt32(r.GetRecord()).value, 1);
  f.SetFromString(&r, u"four");  // the length-less form measures the text
  EXPECT_EQ(f.GetAsInt32(r.GetRecord()).value, 4);
  // The value bytes still hold 4 from the step before, so the 0 and false expected below can only
  // come from the null handling.
  f.SetNull(&r);
  EXPECT_TRUE(f.GetAsInt64(r.GetRecord()).isNull);
  EXPECT_EQ(f.GetAsInt64(r.GetRecord()).value, 0);
  EXPECT_TRUE(f.GetAsDouble(r.GetRecord()).isNull);
  BoolVal b = f.GetAsBool(r.GetRecord());
  EXPECT_TRUE(b.isNull);
  EXPECT_FALSE(b.value);
}

TEST(FieldBase, ByteBlockOperationsAreNotSupported) {
  IntProbeField f(u"n");
  Record r(5, false);
  struct Case {
    const char* name;
    std::function<void()> call;
    const char16_t* message;
  } cases[] = {
      {"GetAsBlob", [&] { f.GetAsBlob(r.GetRecord()); },
       u"SetFromBlob: Field type Int32 doesn't support Blobs."},
      {"SetFromBlob",
       [&] {
         // An empty block is enough, because the refusal depends on the field's type and not on
         // the data.
         f.SetFromBlob(&r, {0, nullptr});
       },
       u"SetFromBlob: Field type Int32 doesn't support Blobs."},
      {"GetAsSpatialBlob", [&] { f.GetAsSpatialBlob(r.GetRecord()); },
       u"GetAsSpatialBlob: Field type Int32 doesn't support Spatial Objects."},
      {"SetFromSpatialBlob",
       [&] {
         f.SetFromSpatialBlob(&r, {0, nullptr});
       },
       u"SetFromSpatialBlob: Field type Int32 doesn't support Spatial Objects."},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Reached only when the call returns normally; each of the four operations has to throw.
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(U16(e.GetMessage()), c.message) << c.name;
    }
  }
}

TEST(FieldBase, ConstructionDefaults) {
  IntProbeField f(u"Amount");
  // Number -1 and offset 0 are the state before a layout adopts the field; RecordInfo::AddField
  // assigns the real ones.
  EXPECT_EQ(f.GetFieldNum(), -1);
  EXPECT_EQ(f.GetOffset(), 0);
  EXPECT_EQ(f.GetEngine(), nullptr);
  EXPECT_EQ(f.GetMessageCount(), 0);
  EXPECT_TRUE(f.GetSource().IsEmpty());
  EXPECT_TRUE(f.GetDescription().IsEmpty());
  EXPECT_EQ(f.GetMaxBytes(), 4);
  EXPECT_EQ(f.GetRawSize(), 5);
  // Sharing: the name accessor hands out the same text block.
  EXPECT_EQ(f.GetFieldName().BlockId(), f.GetFieldNameRef().BlockId());
}

TEST(ConversionMessages, LimitSendsNThenTheLimitMessage) {
  struct Case {
    const char* name;
    int limit;
    int problems;
    int expectedType5;
    bool limitMessage;
  } cases[] = {
      {"limit 2, three problems", 2, 3, 2, true}, {"limit 1", 1, 4, 1, true},
      {"limit 0 means none", 0, 5, 5, false},     {"limit -1 means none", -1, 5, 5, false},
      {"below the limit", 3, 2, 2, false},
  };
  for (const auto& c : cases) {
    // A new engine and field for each case start the message list and the count from nothing.
    RecordingEngine engine(c.limit);
    IntProbeField f(u"Qty");
    f.SetEngine(&engine);
    for (int i = 0; i < c.problems; ++i) f.ReportFieldConversionError(u"bad");
    // The assertion must stop the test on a wrong size, since the loop below indexes the list.
    // With limit 1 and four problems the size is 2: one error and one limit message.
    ASSERT_EQ(engine.messages.size(), size_t(c.expectedType5 + (c.limitMessage ? 1 : 0))) << c.name;
    for (int i = 0; i < c.expectedType5; ++i) {
      EXPECT_EQ(engine.messages[i].first, MT_FieldConversionError) << c.name;
      EXPECT_EQ(engine.messages[i].second, u"Qty: bad") << c.name;
    }
    if (c.limitMessage) {
      EXPECT_EQ(engine.messages.back().first, MT_FieldConversionLimitReached) << c.name;
      EXPECT_EQ(engine.messages.back().second, u"Qty: Field Conversion Error Limit Reached")
          << c.name;
      // Reaching the limit detaches the engine, which is what silences the field's later reports.
      EXPECT_EQ(f.GetEngine(), nullptr) << c.name;
    }
  }
}

TEST(ConversionMessages, EachFieldCountsItsOwn) {
  RecordingEngine engine(2);
  IntProbeField a(u"a"), b(u"b");
  a.SetEngine(&engine);
  b.SetEngine(&engine);
  a.ReportFieldConversionError(u"1");
  b.ReportFieldConversionError(u"1");
  a.ReportFieldConversionError(u"2");
  b.ReportFieldConversionError(u"2");
  // This third report is silent. Field b reports only twice and still gets its limit message, so
  // that message goes out with the report that reaches the limit: two errors and one limit message
  // per field.
  a.ReportFieldConversionError(u"3");
  EXPECT_EQ(engine.messages.size(), 6u);  // 2 + 1 for each
  EXPECT_EQ(a.GetMessageCount(), 2);
  EXPECT_EQ(b.GetMessageCount(), 2);
}

TEST(ConversionMessages, ACountPastTheLimitStillStops) {
  // Reattaching an engine, or one with a lower limit, finds the count past
  // the limit; the field must stop at once rather than never.
  RecordingEngine unlimited(-1);
  // The count reaches 5 under the unlimited engine. The first report to the limited one makes it 6
  // and sends both the error and the limit message; the other nine find no engine.
  IntProbeField f(u"x");
  f.SetEngine(&unlimited);
  for (int i = 0; i < 5; ++i) f.ReportFieldConversionError(u"m");
  RecordingEngine limited(2);
  f.SetEngine(&limited);
  for (int i = 0; i < 10; ++i) f.ReportFieldConversionError(u"m");
  ASSERT_EQ(limited.messages.size(), 2u);
  EXPECT_EQ(limited.messages[0].first, MT_FieldConversionError);
  EXPECT_EQ(limited.messages[1].first, MT_FieldConversionLimitReached);
  // The count is not reset by a new engine.
  EXPECT_EQ(f.GetMessageCount(), 6);
  // Again after the limit dropped the engine.
  f.SetEngine(&limited);
  // This report raises the count to 7 and again sends two messages, and the next finds the engine
  // gone, so the total goes from 2 to 4.
  f.ReportFieldConversionError(u"m");
  f.ReportFieldConversionError(u"m");
  EXPECT_EQ(limited.messages.size(), 4u);
}

TEST(ConversionMessages, WithoutEngineNothingIsCounted) {
  IntProbeField f(u"x");
  f.ReportFieldConversionError(u"m");
  // This overload fills @1 from its argument; like the plain one, it leaves the count at 0, so
  // reports made before an engine is attached use up none of the limit.
  f.ReportFieldConversionError("@1 is bad", u"v");
  EXPECT_EQ(f.GetMessageCount(), 0);
}

TEST(FieldBase, RawSizeBeyondTheRecordLimitThrows) {
  // A raw size computed in 64 bits (2 x 1,100,000,000 + 1) is refused whole,
  // not wrapped into a small one.
  try {
    struct Raw : FieldBase {
      // The 2LL makes the product 64-bit; in 32-bit int it would overflow before the base
      // constructor saw it. The sum 2200000001 exceeds the limit of 2147483647, so the base
      // constructor throws and the overrides below serve only to make the type concrete.
      Raw()
          : FieldBase(WStringNoCase(u"Wide"), E_FT_WString, 2LL * 1100000000 + 1, false, 1100000000,
                      -1) {}
      SmartPointerRefObj<FieldBase> Copy() const override { return nullptr; }
      Int32Val GetAsInt32(const RecordData*) const override { return {true, 0}; }
      AStringVal GetAsAString(const RecordData*) const override { return {true, {0, ""}}; }
      WStringVal GetAsWString(const RecordData*) const override { return {true, {0, u""}}; }
      void SetFromInt32(Record*, int) const override {}
      void SetFromInt64(Record*, long long) const override {}
      void SetFromDouble(Record*, double) const override {}
      void SetFromString(Record*, const char*, unsigned long long) const override {}
      void SetFromString(Record*, const WChar*, unsigned long long) const override {}
      bool GetNull(const RecordData*) const override { return true; }
      void SetNull(Record*) const override {}
    } raw;
    ADD_FAILURE();
  } catch (const Error& e) {
    // The message must quote the full 64-bit size, which shows that nothing was cut to 32 bits on
    // the way.
    EXPECT_EQ(U16(e.GetMessage()),
              u"Record too big:  Records are limited to 2147483647 bytes. Trying to make a record "
              u"with 2200000001 bytes, when adding field named 'Wide'");
  }
}

}  // namespace
