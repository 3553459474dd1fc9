/*
 * Checks the numeric field classes through the FieldBase interface: the stored bytes, the setters
 * and getters, text parsing and formatting, and Copy. Most tests walk a table; each row gets a
 * fresh Placed, which puts one field into its own record and connects it to an engine that records
 * messages. A value goes in through one setter and is read back as bytes, text or typed values,
 * and the recorded messages are compared with the exact expected list. Messages pile up in the
 * engine in call order, so the order of setter and getter calls inside a test is part of what is
 * checked.
 */
#include "recordlib/field_num.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "recordlib/number_text.h"
#include "recordlib/tests/field_test_support.h"

using namespace KBT;
using KBT::testing_support::RecordingEngine;
using KBT::testing_support::U16;

namespace {

// Returns a new field named N with -1 as second constructor argument, the value GetScale reports
// in the copy test. The default branch makes E_FT_Double, but it also turns an unlisted type into
// a double field without complaint. The callers here hand the raw pointer straight to a
// SmartPointerRefObj.
FieldBase* Make(E_FieldType t) {
  switch (t) {
    case E_FT_Byte:
      return new Field_Byte(Tstr<WChar>(u"N"), -1);
    case E_FT_Int16:
      return new Field_Int16(Tstr<WChar>(u"N"), -1);
    case E_FT_Int32:
      return new Field_Int32(Tstr<WChar>(u"N"), -1);
    case E_FT_Int64:
      return new Field_Int64(Tstr<WChar>(u"N"), -1);
    case E_FT_Float:
      return new Field_Float(Tstr<WChar>(u"N"), -1);
    default:
      return new Field_Double(Tstr<WChar>(u"N"), -1);
  }
}

// One field at offset 2 in a record pre-filled with 0xEE.
struct Placed {
  // The offset is 2 and the record is 2 + GetRawSize() bytes, so the field ends exactly at the end
  // of the record; an Int32 field of raw size 5 gives a 7 byte record. With withEngine false,
  // SetEngine is not called and the member engine stays empty.
  explicit Placed(E_FieldType t, bool withEngine = true) : f(Make(t)) {
    f->SetOffset(2);
    if (withEngine) f->SetEngine(&engine);
    rec = std::make_unique<Record>(2 + f->GetRawSize(), false);
    std::memset(rec->RawBuffer(), 0xEE, 2 + f->GetRawSize());
  }
  const RecordData* data() { return rec->GetRecord(); }
  // Copies the whole raw field, value bytes and the null flag after them, starting at offset 2.
  // GetRawSize() is used rather than GetSize(), which would drop the flag.
  std::vector<uint8_t> bytes() {
    const uint8_t* b = RecordBytes(data()) + 2;
    return std::vector<uint8_t>(b, b + f->GetRawSize());
  }
  // Reads the field as wide text and copies it by its length into a string of its own, so the
  // result does not depend on what the field does later. A null becomes the marker <null>, which
  // keeps it apart from an empty text.
  std::u16string Text() {
    WStringVal v = f->GetAsWString(data());
    return v.isNull ? u"<null>" : std::u16string(v.value.data, v.value.length);
  }
  // Only the text of a recorded message, the second part of the pair, is compared. The list is a
  // copy: messages sent after the call do not appear in it.
  std::vector<std::u16string> Messages() {
    std::vector<std::u16string> out;
    for (auto& m : engine.messages) out.push_back(m.second);
    return out;
  }
  // Declared before f and therefore destroyed after it, because f has been given a pointer to this
  // engine.
  RecordingEngine engine;
  SmartPointerRefObj<FieldBase> f;
  std::unique_ptr<Record> rec;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The raw size is one more than the value size, for the null flag: an Int32 has 4 value bytes and
// 5 raw ones. GetMaxBytes gives the size without the flag.
TEST(NumericFields, SizesAndTypes) {
  struct Case {
    E_FieldType t;
    int raw, size;
  } cases[] = {{E_FT_Byte, 2, 1},  {E_FT_Int16, 3, 2}, {E_FT_Int32, 5, 4},
               {E_FT_Int64, 9, 8}, {E_FT_Float, 5, 4}, {E_FT_Double, 9, 8}};
  for (const auto& c : cases) {
    SmartPointerRefObj<FieldBase> f(Make(c.t));
    EXPECT_EQ(f->GetFieldType(), c.t);
    EXPECT_EQ(f->GetRawSize(), c.raw);
    EXPECT_EQ(f->GetSize(), c.size);
    EXPECT_EQ(f->GetMaxBytes(), c.size);
    EXPECT_FALSE(f->IsVarData());
  }
}

// Fixes the layout in the record: the value in little-endian order, then one flag byte, 0 for a
// value and 1 for null. Int16 -2 is 0xFFFE and is stored as FE FF 00; float 1.5 is 0x3FC00000 and
// is stored as 00 00 C0 3F 00.
TEST(NumericFields, ValueBytes) {
  struct Case {
    const char* name;
    E_FieldType t;
    double value;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"byte", E_FT_Byte, 200, {200, 0}},
      {"int16 -2", E_FT_Int16, -2, {0xFE, 0xFF, 0}},
      {"int32", E_FT_Int32, 0x01020304, {4, 3, 2, 1, 0}},
      {"int64 -1", E_FT_Int64, -1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
      {"float 1.5", E_FT_Float, 1.5, {0, 0, 0xC0, 0x3F, 0}},
      {"double 1.5", E_FT_Double, 1.5, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0}},
  };
  for (const auto& c : cases) {
    Placed p(c.t);
    p.f->SetFromDouble(p.rec.get(), c.value);
    EXPECT_EQ(p.bytes(), c.bytes) << c.name;
    p.f->SetNull(p.rec.get());
    // SetNull has to clear the value bytes as well as set the flag. After byte 200 the field must
    // read 00 01, not C8 01, so two null fields of one type have equal bytes.
    std::vector<uint8_t> null(c.bytes.size(), 0);
    null.back() = 1;
    EXPECT_EQ(p.bytes(), null) << c.name;
    EXPECT_EQ(RecordBytes(p.data())[1], 0xEE) << c.name;  // nothing before the offset
  }
}

// Selects which setter a row of the Setters table calls.
enum class Op { I32, I64, Dbl, Bool };

// I32, I64 and Bool rows take their input from i, Dbl rows from d; the other of the two is left 0
// and not read.
struct SetCase {
  const char* name;
  E_FieldType t;
  Op op;
  long long i;
  double d;
  const char16_t* text;     // the value read back as text, or <null>
  const char16_t* message;  // null: none
};

// An integer field that cannot take the value becomes null and sends one message. A floating-point
// field given an integer it cannot hold exactly stores the nearest value and still sends the
// message: 16777217 (2^24 + 1) is stored in a Float as 16777216. A double too large for a Float
// becomes an infinity with no message.
TEST(NumericFields, Setters) {
  // Doubles round half away from zero: 2.5 gives 3, -2.5 gives -3. The range is tested before
  // rounding, so 255.2 is refused for a Byte although it would round to 255. Rounding by adding
  // 0.5 would fail two kinds of row: 0.49999999999999994 + 0.5 is 1.0 in double arithmetic, and
  // 4503599627370497 + 0.5 becomes 4503599627370498. For Int64, -2^63 is the lowest valid value,
  // while 2^63 is one past the highest.
  const SetCase cases[] = {
      {"byte 256", E_FT_Byte, Op::I32, 256, 0, u"<null>", u"N: 256 does not fit in the type Byte"},
      {"byte -1", E_FT_Byte, Op::I32, -1, 0, u"<null>", u"N: -1 does not fit in the type Byte"},
      {"byte 255", E_FT_Byte, Op::I64, 255, 0, u"255", nullptr},
      {"byte 254.6", E_FT_Byte, Op::Dbl, 0, 254.6, u"255", nullptr},
      {"byte 255.2", E_FT_Byte, Op::Dbl, 0, 255.2, u"<null>",
       u"N: 255.2 does not fit in the type Byte"},
      {"byte -0.3", E_FT_Byte, Op::Dbl, 0, -0.3, u"<null>",
       u"N: -0.3 does not fit in the type Byte"},
      {"byte just below half", E_FT_Byte, Op::Dbl, 0, 0.49999999999999994, u"0", nullptr},
      {"int16 40000", E_FT_Int16, Op::I64, 40000, 0, u"<null>",
       u"N: 40000 does not fit in the type Int16"},
      {"int16 -32768.0", E_FT_Int16, Op::Dbl, 0, -32768.0, u"-32768", nullptr},
      {"int32 2.5", E_FT_Int32, Op::Dbl, 0, 2.5, u"3", nullptr},
      {"int32 -2.5", E_FT_Int32, Op::Dbl, 0, -2.5, u"-3", nullptr},
      {"int32 2.4999", E_FT_Int32, Op::Dbl, 0, 2.4999, u"2", nullptr},
      {"int32 just below half", E_FT_Int32, Op::Dbl, 0, 0.49999999999999994, u"0", nullptr},
      {"int32 minus just below half", E_FT_Int32, Op::Dbl, 0, -0.49999999999999994, u"0", nullptr},
      {"int32 max", E_FT_Int32, Op::Dbl, 0, 2147483647.0, u"2147483647", nullptr},
      {"int32 max + 0.2", E_FT_Int32, Op::Dbl, 0, 2147483647.2, u"<null>",
       u"N: 2147483647.2 does not fit in the type Int32"},
      {"int32 from int64", E_FT_Int32, Op::I64, 2147483648LL, 0, u"<null>",
       u"N: 2147483648 does not fit in the type Int32"},
      {"int64 2^63", E_FT_Int64, Op::Dbl, 0, 9223372036854775808.0, u"<null>",
       u"N: 9223372036854775808 does not fit in the type Int64"},
      {"int64 -2^63", E_FT_Int64, Op::Dbl, 0, -9223372036854775808.0, u"-9223372036854775808",
       nullptr},
      {"int64 odd above 2^52", E_FT_Int64, Op::Dbl, 0, 4503599627370497.0, u"4503599627370497",
       nullptr},
      {"int64 negative odd above 2^52", E_FT_Int64, Op::Dbl, 0, -4503599627370497.0,
       u"-4503599627370497", nullptr},
      {"float 8388608", E_FT_Float, Op::I32, 8388608, 0, u"8388608", nullptr},
      {"float 16777217", E_FT_Float, Op::I32, 16777217, 0, u"16777216",
       u"N: 16777217 does not fit in the type Float"},
      {"float from huge double", E_FT_Float, Op::Dbl, 0, 1e300, u"inf", nullptr},
      {"float from huge negative double", E_FT_Float, Op::Dbl, 0, -1e300, u"-inf", nullptr},
      {"float just past the largest float rounds back", E_FT_Float, Op::Dbl, 0,
       3.4028234663852886e38 + 1e30, u"340282346638528859811704183484516925440", nullptr},
      {"float at the halfway point overflows", E_FT_Float, Op::Dbl, 0, 3.4028235677973366e38,
       u"inf", nullptr},
      {"double from int64 2^53+1", E_FT_Double, Op::I64, 9007199254740993LL, 0, u"9007199254740992",
       u"N: 9007199254740993 does not fit in the type Double"},
      {"double from int32", E_FT_Double, Op::I32, -2147483647 - 1, 0, u"-2147483648", nullptr},
      {"double bool", E_FT_Double, Op::Bool, 1, 0, u"1", nullptr},
      {"byte bool false", E_FT_Byte, Op::Bool, 0, 0, u"0", nullptr},
  };
  for (const auto& c : cases) {
    Placed p(c.t);
    switch (c.op) {
      case Op::I32:
        p.f->SetFromInt32(p.rec.get(), static_cast<int>(c.i));
        break;
      case Op::I64:
        p.f->SetFromInt64(p.rec.get(), c.i);
        break;
      case Op::Dbl:
        p.f->SetFromDouble(p.rec.get(), c.d);
        break;
      case Op::Bool:
        p.f->SetFromBool(p.rec.get(), c.i != 0);
        break;
    }
    // Taken before Text(), so the list holds only what the setter sent and nothing from reading
    // the value back.
    std::vector<std::u16string> messages = p.Messages();
    EXPECT_EQ(p.Text(), c.text) << c.name;
    if (c.message) {
      // The whole list is compared, so a second message for the same call fails the row too.
      EXPECT_EQ(messages, std::vector<std::u16string>{c.message}) << c.name;
    } else {
      EXPECT_TRUE(messages.empty()) << c.name;
    }
    // The same call without an engine stores the same and sends nothing.
    Placed q(c.t, false);
    switch (c.op) {
      case Op::I32:
        q.f->SetFromInt32(q.rec.get(), static_cast<int>(c.i));
        break;
      case Op::I64:
        q.f->SetFromInt64(q.rec.get(), c.i);
        break;
      case Op::Dbl:
        q.f->SetFromDouble(q.rec.get(), c.d);
        break;
      case Op::Bool:
        q.f->SetFromBool(q.rec.get(), c.i != 0);
        break;
    }
    // Compares the null flag along with the value, so a refused value must become null without an
    // engine as well.
    EXPECT_EQ(q.bytes(), p.bytes()) << c.name;
    // Holds even for the rows where p reported a message: with no engine set, the field does not
    // count one either.
    EXPECT_EQ(q.f->GetMessageCount(), 0);
  }
}

// An integer field has no NaN, so it becomes null with one message. Float and Double store the NaN
// as a value that is not null, and the trouble is reported only when it is read as an integer.
TEST(NumericFields, NaNIntoAnIntegerIsOutOfRange) {
  for (E_FieldType t : {E_FT_Byte, E_FT_Int16, E_FT_Int32, E_FT_Int64}) {
    Placed p(t);
    p.f->SetFromDouble(p.rec.get(), kNaN);
    EXPECT_TRUE(p.f->GetNull(p.data())) << int(t);
    // Stops the test here if the count is wrong, since the next check indexes messages[0].
    ASSERT_EQ(p.engine.messages.size(), 1u) << int(t);
    EXPECT_EQ(p.engine.messages[0].second,
              u"N: nan does not fit in the type " + U16(GetNameFromFieldType(t)));
  }
  for (E_FieldType t : {E_FT_Float, E_FT_Double}) {
    Placed p(t);
    p.f->SetFromDouble(p.rec.get(), kNaN);
    EXPECT_FALSE(p.f->GetNull(p.data()));
    EXPECT_TRUE(p.f->GetAsBool(p.data()).value);  // a NaN is true
    Int32Val i = p.f->GetAsInt32(p.data());
    EXPECT_TRUE(i.isNull);
    EXPECT_EQ(i.value, 0);
    Int64Val l = p.f->GetAsInt64(p.data());
    EXPECT_TRUE(l.isNull);
    // Exactly two messages in call order, one for each integer getter; neither SetFromDouble nor
    // GetAsBool added one.
    EXPECT_EQ(p.Messages(), (std::vector<std::u16string>{u"N: nan does not fit in the type Int32",
                                                         u"N: nan does not fit in the type Int64"}))
        << int(t);
  }
}

// The expected results of four getters on one stored value. When null32 or null64 is set, the
// matching v32 or v64 is not used, because a null result must carry the value 0.
struct GetCase {
  const char* name;
  E_FieldType t;
  bool setInt64;  // else SetFromDouble
  long long i;
  double d;
  bool null32;
  int v32;
  bool null64;
  long long v64;
  double vd;
  bool vb;
  std::vector<std::u16string> messages;  // from all getters, in order Int32, Int64, Double
};

// A stored value that does not fit the requested integer type reads as null, while the field
// itself keeps it for the other getters: 2^31 in an Int64 field is null as Int32 and intact as
// Int64.
TEST(NumericFields, Getters) {
  // Reading an Int64 as double reports 2^52 + 1 but not 2^52, and the double returned is exact in
  // both rows. GetAsBool tests the stored value, not the rounded one: 0.49999999999999994 is true
  // although it reads as the integer 0, and -0.0 is false. Float 0.1 comes back as the double
  // nearest to 0.1f, not as 0.1.
  const GetCase cases[] = {
      {"int64 2^31",
       E_FT_Int64,
       true,
       2147483648LL,
       0,
       true,
       0,
       false,
       2147483648LL,
       2147483648.0,
       true,
       {u"N: 2147483648 does not fit in the type Int32"}},
      {"int64 2^52+1",
       E_FT_Int64,
       true,
       4503599627370497LL,
       0,
       true,
       0,
       false,
       4503599627370497LL,
       4503599627370497.0,
       true,
       {u"N: 4503599627370497 does not fit in the type Int32",
        u"N: 4503599627370497 does not fit in the type Double"}},
      {"int64 2^52 exactly",
       E_FT_Int64,
       true,
       4503599627370496LL,
       0,
       true,
       0,
       false,
       4503599627370496LL,
       4503599627370496.0,
       true,
       {u"N: 4503599627370496 does not fit in the type Int32"}},
      {"double 2^63",
       E_FT_Double,
       false,
       0,
       9223372036854775808.0,
       true,
       0,
       true,
       0,
       9223372036854775808.0,
       true,
       {u"N: 9223372036854775808 does not fit in the type Int32",
        u"N: 9223372036854775808 does not fit in the type Int64"}},
      {"double -2.5", E_FT_Double, false, 0, -2.5, false, -3, false, -3, -2.5, true, {}},
      {"double below half",
       E_FT_Double,
       false,
       0,
       0.49999999999999994,
       false,
       0,
       false,
       0,
       0.49999999999999994,
       true,
       {}},
      {"double odd above 2^52",
       E_FT_Double,
       false,
       0,
       4503599627370497.0,
       true,
       0,
       false,
       4503599627370497LL,
       4503599627370497.0,
       true,
       {u"N: 4503599627370497 does not fit in the type Int32"}},
      {"double int32 max",
       E_FT_Double,
       false,
       0,
       2147483647.0,
       false,
       2147483647,
       false,
       2147483647LL,
       2147483647.0,
       true,
       {}},
      {"double -0.0 is false", E_FT_Double, false, 0, -0.0, false, 0, false, 0, -0.0, false, {}},
      {"float 2^31",
       E_FT_Float,
       false,
       0,
       2147483648.0,
       true,
       0,
       false,
       2147483648LL,
       2147483648.0,
       true,
       {u"N: 2147483648 does not fit in the type Int32"}},
      {"float 0.1",
       E_FT_Float,
       false,
       0,
       0.1,
       false,
       0,
       false,
       0,
       static_cast<double>(0.1f),
       true,
       {}},
      {"int16", E_FT_Int16, true, -300, 0, false, -300, false, -300, -300.0, true, {}},
      {"byte zero", E_FT_Byte, true, 0, 0, false, 0, false, 0, 0.0, false, {}},
  };
  for (const auto& c : cases) {
    Placed p(c.t);
    if (c.setInt64) {
      p.f->SetFromInt64(p.rec.get(), c.i);
    } else {
      p.f->SetFromDouble(p.rec.get(), c.d);
    }
    // The setter must be silent, or its message would stand in front of those the getters are
    // expected to send.
    ASSERT_TRUE(p.engine.messages.empty()) << c.name;
    // Int32, Int64 and Double are read in this order because the expected messages are listed that
    // way. GetAsBool comes last and must add none.
    Int32Val v32 = p.f->GetAsInt32(p.data());
    Int64Val v64 = p.f->GetAsInt64(p.data());
    DoubleVal vd = p.f->GetAsDouble(p.data());
    BoolVal vb = p.f->GetAsBool(p.data());
    EXPECT_EQ(v32.isNull, c.null32) << c.name;
    EXPECT_EQ(v32.value, c.null32 ? 0 : c.v32) << c.name;
    EXPECT_EQ(v64.isNull, c.null64) << c.name;
    EXPECT_EQ(v64.value, c.null64 ? 0 : c.v64) << c.name;
    EXPECT_FALSE(vd.isNull) << c.name;
    EXPECT_EQ(vd.value, c.vd) << c.name;
    EXPECT_FALSE(vb.isNull) << c.name;
    EXPECT_EQ(vb.value, c.vb) << c.name;
    EXPECT_EQ(p.Messages(), c.messages) << c.name;
  }
}

TEST(NumericFields, NullReadsAsNullEverywhere) {
  for (E_FieldType t : {E_FT_Byte, E_FT_Int16, E_FT_Int32, E_FT_Int64, E_FT_Float, E_FT_Double}) {
    Placed p(t);
    // Storing 7 and reading it as text before SetNull gives the field something to leave behind; a
    // getter that returned an old value or text would show 7 below.
    p.f->SetFromInt32(p.rec.get(), 7);
    p.f->GetAsAString(p.data());
    p.f->SetNull(p.rec.get());
    const RecordData* d = p.data();
    EXPECT_TRUE(p.f->GetNull(d));
    BoolVal b = p.f->GetAsBool(d);
    EXPECT_TRUE(b.isNull);
    EXPECT_FALSE(b.value);
    EXPECT_TRUE(p.f->GetAsInt32(d).isNull);
    EXPECT_EQ(p.f->GetAsInt32(d).value, 0);
    EXPECT_TRUE(p.f->GetAsInt64(d).isNull);
    EXPECT_TRUE(p.f->GetAsDouble(d).isNull);
    AStringVal a = p.f->GetAsAString(d);
    EXPECT_TRUE(a.isNull);
    EXPECT_EQ(a.value.length, 0u);
    // The text of a null is still a readable, terminated empty string and not a null pointer, so a
    // caller who ignores isNull can print it.
    EXPECT_STREQ(a.value.data, "");
    WStringVal w = p.f->GetAsWString(d);
    EXPECT_TRUE(w.isNull);
    EXPECT_EQ(w.value.data[0], 0);
    // Reading a null is not a conversion error, in contrast to a value that does not fit.
    EXPECT_TRUE(p.engine.messages.empty());
  }
}

struct TextCase {
  const char* name;
  E_FieldType t;
  const char* text;
  unsigned long long length;  // ~0: strlen
  const char16_t* value;      // read back as text, or <null>
  std::vector<std::u16string> messages;
};

// The parser skips leading white space, takes the longest number and reports what is left; a stop
// at a comma has a message of its own. Empty text gives null silently, but blanks alone are
// reported as not a number. Floating-point fields differ in wording, refuse "nan", and turn
// "1e400" into inf without a message.
TEST(NumericFields, TextToNumber) {
  const unsigned long long all = ~0ull;
  // Byte text is first parsed as Int32 and then checked against the Byte range, which shows in the
  // messages: 99999999999 fails in the parse and names Int32, while 300 passes it and names Byte.
  // For "300x" the range message comes first and quotes the number 300; the one about the rest
  // follows and quotes the whole text.
  const TextCase cases[] = {
      {"plain", E_FT_Int32, "42", all, u"42", {}},
      {"leading blank", E_FT_Int32, " 42", all, u"42", {}},
      {"plus", E_FT_Int32, "+7", all, u"7", {}},
      {"trailing letters", E_FT_Int32, "12abc", all, u"12", {u"N: 12abc was not fully converted"}},
      {"comma",
       E_FT_Int32,
       "1,5",
       all,
       u"1",
       {u"N: 1,5 stopped converting at a comma. It might be invalid."}},
      {"not a number", E_FT_Int32, "abc", all, u"<null>", {u"N: abc is not a number."}},
      {"blank only", E_FT_Int32, "  ", all, u"<null>", {u"N:    is not a number."}},
      {"empty", E_FT_Int32, "", all, u"<null>", {}},
      {"int32 overflow",
       E_FT_Int32,
       "2147483648",
       all,
       u"<null>",
       {u"N: 2147483648 does not fit in an Int32."}},
      {"overflow and rest",
       E_FT_Int32,
       "99999999999x",
       all,
       u"<null>",
       {u"N: 99999999999x does not fit in an Int32.", u"N: 99999999999x was not fully converted"}},
      {"byte 255", E_FT_Byte, "255", all, u"255", {}},
      {"byte 300", E_FT_Byte, "300", all, u"<null>", {u"N: 300 does not fit in the type Byte"}},
      {"byte -1", E_FT_Byte, "-1", all, u"<null>", {u"N: -1 does not fit in the type Byte"}},
      {"byte overflow",
       E_FT_Byte,
       "99999999999",
       all,
       u"<null>",
       {u"N: 99999999999 does not fit in an Int32."}},
      {"byte range and rest",
       E_FT_Byte,
       "300x",
       all,
       u"<null>",
       {u"N: 300 does not fit in the type Byte", u"N: 300x was not fully converted"}},
      {"int16 40000",
       E_FT_Int16,
       "40000",
       all,
       u"<null>",
       {u"N: 40000 does not fit in the type Int16"}},
      {"int64 big", E_FT_Int64, "9223372036854775807", all, u"9223372036854775807", {}},
      {"int64 overflow",
       E_FT_Int64,
       "9223372036854775808",
       all,
       u"<null>",
       {u"N: 9223372036854775808 does not fit in an Int64."}},
      {"counted: only two", E_FT_Int32, "123", 2, u"12", {}},
      {"double 1e3", E_FT_Double, "1e3", all, u"1000", {}},
      {"double unit",
       E_FT_Double,
       "1.5kg",
       all,
       u"1.5",
       {u"N: 1.5kg lost information in translation"}},
      {"double comma",
       E_FT_Double,
       "2,5",
       all,
       u"2",
       {u"N: 2,5 stopped converting at a comma. It might be invalid."}},
      {"double x", E_FT_Double, "x", all, u"<null>", {u"N: x is not a valid number."}},
      {"double nan", E_FT_Double, "nan", all, u"<null>", {u"N: nan is not a valid number."}},
      {"double empty", E_FT_Double, "", all, u"<null>", {}},
      {"double 1e400", E_FT_Double, "1e400", all, u"inf", {}},
      {"float 0.1", E_FT_Float, "0.1", all, u"0.1", {}},
      {"float beyond float", E_FT_Float, "1e39", all, u"inf", {}},
      {"double counted", E_FT_Double, "2.75", 3, u"2.7", {}},
  };
  for (const auto& c : cases) {
    const size_t n = c.length == ~0ull ? std::strlen(c.text) : c.length;
    // Narrow form, from a block holding exactly the counted bytes.
    {
      Placed p(c.t);
      // Nothing terminates the counted characters, so the setter has to stop by the length: "123"
      // with length 2 must give 12. Empty text still gets a block of one element.
      std::unique_ptr<char[]> exact(new char[n ? n : 1]);
      std::memcpy(exact.get(), c.text, n);
      p.f->SetFromString(p.rec.get(), exact.get(), n);
      EXPECT_EQ(p.Text(), c.value) << c.name;
      EXPECT_EQ(p.Messages(), c.messages) << c.name;
    }
    // Wide form, the same.
    {
      Placed p(c.t);
      std::unique_ptr<WChar[]> exact(new WChar[n ? n : 1]);
      // The cast to unsigned char keeps a byte above 0x7F from being widened with its sign where
      // char is signed.
      for (size_t i = 0; i < n; ++i) exact[i] = static_cast<unsigned char>(c.text[i]);
      p.f->SetFromString(p.rec.get(), exact.get(), n);
      EXPECT_EQ(p.Text(), c.value) << c.name << " (wide)";
      EXPECT_EQ(p.Messages(), c.messages) << c.name << " (wide)";
    }
  }
}

// Narrow text is Latin-1 and parsed as the C runtime does in its "C" locale:
// only ASCII white space leads a number. The bytes 0x85 and 0xA0 are letters
// of the text, for the integer parse exactly as for the floating-point one.
TEST(NumericFields, NarrowTextSkipsOnlyAsciiWhiteSpace) {
  // The literals are split because a hex escape takes in every hex digit that follows: "\xA012"
  // would be a single escape, not the byte A0 before 12. The messages show each byte as the code
  // point of the same number, A0 as U+00A0.
  const TextCase cases[] = {
      {"no-break space before an integer",
       E_FT_Int32,
       "\xA0"
       "12",
       ~0ull,
       u"<null>",
       {u"N: \u00A012 is not a number."}},
      {"next-line byte before an integer",
       E_FT_Int64,
       "\x85"
       "7",
       ~0ull,
       u"<null>",
       {u"N: \u00857 is not a number."}},
      {"no-break space before a byte value",
       E_FT_Byte,
       "\xA0"
       "5",
       ~0ull,
       u"<null>",
       {u"N: \u00A05 is not a number."}},
      {"no-break space before a double",
       E_FT_Double,
       "\xA0"
       "1.5",
       ~0ull,
       u"<null>",
       {u"N: \u00A01.5 is not a valid number."}},
      {"ASCII white space still leads", E_FT_Int32, "\t\v\f\r\n 9", ~0ull, u"9", {}},
  };
  for (const auto& c : cases) {
    Placed p(c.t);
    p.f->SetFromString(p.rec.get(), c.text, std::strlen(c.text));
    EXPECT_EQ(p.Text(), c.value) << c.name;
    EXPECT_EQ(p.Messages(), c.messages) << c.name;
  }
}

// Floating-point text has at most six decimals, with trailing zeros and a bare point removed:
// 100.0 gives 100 and 1.0 / 3 gives 0.333333. The sign survives rounding to zero, so -1e-7 is
// written as -0.
TEST(NumericFields, NumbersToText) {
  struct Case {
    E_FieldType t;
    double d;
    long long i;
    bool useInt;
    const char* text;
  } cases[] = {
      {E_FT_Double, 2.5, 0, false, "2.5"},
      {E_FT_Double, 100.0, 0, false, "100"},
      {E_FT_Double, 1.0 / 3, 0, false, "0.333333"},
      {E_FT_Double, -1e-7, 0, false, "-0"},
      {E_FT_Double, 1e-7, 0, false, "0"},
      {E_FT_Double, 123456789.125, 0, false, "123456789.125"},
      {E_FT_Double, 1234567.1234567, 0, false, "1234567.123457"},
      {E_FT_Float, 0.1, 0, false, "0.1"},
      {E_FT_Int64, 0, -9223372036854775807LL - 1, true, "-9223372036854775808"},
      {E_FT_Int32, 0, 0, true, "0"},
      {E_FT_Byte, 0, 255, true, "255"},
      {E_FT_Int16, 0, -17, true, "-17"},
  };
  for (const auto& c : cases) {
    Placed p(c.t);
    if (c.useInt) {
      p.f->SetFromInt64(p.rec.get(), c.i);
    } else {
      p.f->SetFromDouble(p.rec.get(), c.d);
    }
    AStringVal a = p.f->GetAsAString(p.data());
    EXPECT_EQ(std::string(a.value.data, a.value.length), c.text);
    // The length does not count the terminator, which must still be there right after the text.
    EXPECT_EQ(a.value.data[a.value.length], 0);
    EXPECT_EQ(p.Text(), U16(c.text));
  }
}

// The values lie close to a rounding step in the sixth decimal, carry through a row of nines, or
// have hundreds of digits, where a formatter is most likely to go wrong.
TEST(NumericFields, DoubleTextMatchesPrintf) {
  // The library's own formatter against the C runtime's "%.6f".
  const double values[] = {0.5e-6,    1.5e-6, 2.5e-7,
                           0.1234565, 1e22,   -123.4560001,
                           9.9999995, 1e300,  -1.7976931348623157e308};
  for (double v : values) {
    char ours[kNumberTextCapacity];
    FormatDoubleText(ours, v);
    // The longest output is that of the last value: a sign, 309 digits, the point, six decimals
    // and the terminator, 318 characters in all.
    char theirs[400];
    std::snprintf(theirs, sizeof theirs, "%.6f", v);
    // Brings the runtime's text to the library's form. "%.6f" writes a point for these finite
    // values, so stripping zeros stops there and cannot eat into the whole part: 1e22 keeps its
    // own zeros.
    std::string t = theirs;
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    EXPECT_EQ(std::string(ours), t) << v;
  }
}

// A copy keeps type, name, offset, scale, source and description, but neither the engine nor the
// message count. Whoever wants messages from the copy has to call SetEngine on it.
TEST(NumericFields, CopyKeepsClassAndPlace) {
  for (E_FieldType t : {E_FT_Byte, E_FT_Int16, E_FT_Int32, E_FT_Int64, E_FT_Float, E_FT_Double}) {
    SmartPointerRefObj<FieldBase> f(Make(t));
    RecordingEngine engine;
    f->SetOffset(12);
    f->SetEngine(&engine);
    f->SetSource(Tstr<WChar>(u"src"));
    f->SetDescription(Tstr<WChar>(u"d"));
    // One report on the original before copying, so the zero count expected from the copy is not
    // merely that of a field that never reported.
    f->ReportFieldConversionError(u"x");
    SmartPointerRefObj<FieldBase> c = f->Copy();
    EXPECT_EQ(c->GetFieldType(), t);
    EXPECT_EQ(c->GetOffset(), 12);
    EXPECT_EQ(c->GetScale(), -1);
    EXPECT_EQ(U16(c->GetFieldName()), u"N");
    EXPECT_EQ(U16(c->GetSource()), u"src");
    EXPECT_EQ(U16(c->GetDescription()), u"d");
    EXPECT_EQ(c->GetEngine(), nullptr);
    EXPECT_EQ(c->GetMessageCount(), 0);
    // The copy parses text as its class does (floats keep decimals).
    Record r(12 + c->GetRawSize(), false);
    c->SetFromString(&r, u"2.5");
    // Integer text parsing stops at the point, so "2.5" gives 2, whereas SetFromDouble with 2.5
    // rounds to 3. A copy of the wrong class would show up here.
    EXPECT_EQ(c->GetAsDouble(r.GetRecord()).value, t == E_FT_Float || t == E_FT_Double ? 2.5 : 2.0);
  }
}

}  // namespace
