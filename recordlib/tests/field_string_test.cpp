/*
 * Checks four text field kinds, fixed and variable, narrow and wide, by storing values into a raw
 * record and then looking at the bytes, the values read back and the conversion messages sent.
 * Most tests build a Placed, which gives one field its own record and an engine that logs
 * messages. The store comes first, then the reads. Messages pile up in the engine, so their count
 * depends on what ran before, and some tests clear the log between steps. Many case tables run
 * over the four kinds, so one expected result has to hold for each.
 */
#include "recordlib/field_string.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/tests/field_test_support.h"

using namespace KBT;
using KBT::testing_support::RecordingEngine;
using KBT::testing_support::U16;

namespace {

// One field placed at an odd offset (so wide units are unaligned) behind
// three filler bytes, in a record pre-filled with 0xEE.
struct Placed {
  // The smart pointer f takes the new field. The offset is set before the record is built, and the
  // record covers offset plus raw size: a String of size 5 needs 3 + 6 = 9 fixed bytes.
  Placed(FieldBase* field, bool withEngine = true) : f(field) {
    f->SetOffset(3);
    if (withEngine) f->SetEngine(&engine);
    rec = std::make_unique<Record>(3 + f->GetRawSize(), f->IsVarData());
    // The fill has to go in before a store, so that a byte still reading 0xEE afterwards shows
    // that the store left it alone.
    std::memset(rec->RawBuffer(), 0xEE, 3 + f->GetRawSize());
    rec->Reset();
  }
  // Asks the record again on each call instead of keeping the pointer, since a store into variable
  // data can make the record grow.
  const RecordData* data() { return rec->GetRecord(); }
  const uint8_t* bytes() { return RecordBytes(rec->GetRecord()) + 3; }
  // Reads the field's first four bytes as one integer. This is useful for the variable kinds,
  // whose whole fixed part is a 4-byte slot.
  int32_t slot() { return LoadInt32(bytes()); }
  // Reads through the narrow getter and widens each byte for the comparison. The text passes
  // through c_str(), so it ends at an embedded NUL. Null turns into a marker text, which keeps it
  // apart from an empty value.
  std::u16string A() {
    AStringVal v = f->GetAsAString(data());
    return v.isNull ? u"<null>" : U16(std::string(v.value.data, v.value.length).c_str());
  }
  // Unlike A, this keeps the full counted length, so embedded NUL units would show up in a
  // comparison.
  std::u16string W() {
    WStringVal v = f->GetAsWString(data());
    return v.isNull ? u"<null>" : std::u16string(v.value.data, v.value.length);
  }

  // Declared before f and therefore destroyed after it: the field is given this engine's address,
  // so the engine has to go last.
  RecordingEngine engine;
  SmartPointerRefObj<FieldBase> f;
  std::unique_ptr<Record> rec;
};

// Returns a bare new field that the caller has to hand to a smart pointer, as Placed does. Any
// type other than the three named cases becomes a V_WString.
FieldBase* MakeString(E_FieldType t, int size) {
  switch (t) {
    case E_FT_String:
      return new Field_String(u"S", size, -1, t);
    case E_FT_WString:
      return new Field_WString(u"S", size, -1, t);
    case E_FT_V_String:
      return new Field_V_String(u"S", size, -1, t);
    default:
      return new Field_V_WString(u"S", size, -1, t);
  }
}

const E_FieldType kAllMembers[] = {E_FT_String, E_FT_WString, E_FT_V_String, E_FT_V_WString};

// A fixed member takes size times unit width plus one null byte: 20 + 1 = 21 and 2 x 20 + 1 = 41.
// A variable member takes 4 bytes whatever its size. The last row uses a size whose doubled byte
// count, 2147483646, still fits a signed 32-bit int; one unit more would need 2147483648.
TEST(StringFields, RawSizesAndMaxBytes) {
  struct Case {
    E_FieldType type;
    int size, raw, maxBytes;
    bool var;
  } cases[] = {
      {E_FT_String, 20, 21, 20, false},
      {E_FT_WString, 20, 41, 40, false},
      {E_FT_V_String, 300, 4, 300, true},
      {E_FT_V_WString, 300, 4, 600, true},
      {E_FT_V_WString, 1073741823, 4, 2147483646, true},
  };
  for (const auto& c : cases) {
    SmartPointerRefObj<FieldBase> f(MakeString(c.type, c.size));
    EXPECT_EQ(f->GetRawSize(), c.raw) << int(c.type);
    EXPECT_EQ(f->GetMaxBytes(), c.maxBytes) << int(c.type);
    EXPECT_EQ(f->IsVarData(), c.var) << int(c.type);
    EXPECT_EQ(f->GetFieldType(), c.type);
    EXPECT_EQ(f->GetScale(), -1);
  }
}

// Six bytes are compared: five of text and the null byte at index 5. "abc" puts a NUL at index 3
// and leaves the fill at index 4. Five characters leave no room for a NUL, so a reader must bound
// its scan by the field width.
TEST(StringFields, FixedStoreBytes) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<uint8_t> expected;  // size + 1 bytes from the offset
    const char16_t* message;        // expected conversion message or null
  } cases[] = {
      {"short text: NUL, the rest untouched", "abc", {'a', 'b', 'c', 0, 0xEE, 0}, nullptr},
      {"full width: no NUL", "abcde", {'a', 'b', 'c', 'd', 'e', 0}, nullptr},
      {"longer: cut and reported",
       "abcdef",
       {'a', 'b', 'c', 'd', 'e', 0},
       u"S: \"abcdef\" was truncated"},
      {"empty", "", {0, 0xEE, 0xEE, 0xEE, 0xEE, 0}, nullptr},
  };
  for (const auto& c : cases) {
    Placed p(MakeString(E_FT_String, 5));
    p.f->SetFromString(p.rec.get(), c.text, std::strlen(c.text));
    EXPECT_EQ(std::vector<uint8_t>(p.bytes(), p.bytes() + 6), c.expected) << c.name;
    // A text that fits must be stored silently, and a cut must be reported once, not twice.
    EXPECT_EQ(p.engine.messages.size(), c.message ? 1u : 0u) << c.name;
    if (c.message) {
      EXPECT_EQ(p.engine.messages[0].second, c.message) << c.name;
    }
    // The length read back is that of the stored text: "abcdef" gives 5, and "abc" gives 3
    // although the field is 5 wide.
    EXPECT_EQ(p.f->GetAsAString(p.data()).value.length, std::min<size_t>(5, std::strlen(c.text)))
        << c.name;
  }
}

TEST(StringFields, WideFixedStoreIsLittleEndianAtAnyOffset) {
  Placed p(MakeString(E_FT_WString, 3));
  p.f->SetFromString(p.rec.get(), u"A\u011F");
  // U+011F is stored low byte first, as 0x1F, 0x01. With size 3 the field has 2 x 3 + 1 = 7 bytes,
  // so the eighth entry takes no part in the comparison.
  const std::vector<uint8_t> expected = {0x41, 0, 0x1F, 0x01, 0, 0, 0, 0};
  // 2 units, a NUL unit, then the null byte at 2 x size.
  EXPECT_EQ(std::vector<uint8_t>(p.bytes(), p.bytes() + 7),
            std::vector<uint8_t>(expected.begin(), expected.begin() + 7));
  // Reading a wide member as wide converts nothing. The single message counted below therefore has
  // to come from the narrow read.
  EXPECT_EQ(p.W(), u"A\u011F");
  // Narrowing replaces the unit above 255 and quotes the whole wide text.
  EXPECT_EQ(p.A(), u"A?");
  ASSERT_EQ(p.engine.messages.size(), 1u);
  EXPECT_EQ(p.engine.messages[0],
            std::make_pair(int(MT_FieldConversionError),
                           std::u16string(u"S: \"A\u011F\" could not be fully converted from a "
                                          u"WString to a String.")));
}

// A short value lives in the slot itself: the text fills the low bytes and the top hex digit is
// its byte count. "ab" is 0x61, 0x62 with count 2, hence 0x20006261; one wide unit also counts 2.
// Four bytes no longer fit and move to an item behind the fixed part. Slot 0 means empty and slot
// 1 means null.
TEST(StringFields, VariableSlotsAndItems) {
  struct Case {
    const char* name;
    E_FieldType type;
    std::u16string text;
    bool nullPointer;
    int32_t slot;  // 0x7FFFFFFF: an item of itemBytes bytes
    uint32_t itemBytes;
  } cases[] = {
      {"V_String two bytes inline", E_FT_V_String, u"ab", false, 0x20006261, 0},
      {"V_String three bytes inline", E_FT_V_String, u"abc", false, 0x30636261, 0},
      {"V_String four bytes: item", E_FT_V_String, u"abcd", false, 0x7FFFFFFF, 4},
      {"V_String empty", E_FT_V_String, u"", false, 0, 0},
      {"V_String null pointer", E_FT_V_String, u"", true, 1, 0},
      {"V_WString one unit inline", E_FT_V_WString, u"A", false, 0x20000041, 0},
      {"V_WString two units: item of 4 bytes", E_FT_V_WString, u"AB", false, 0x7FFFFFFF, 4},
      {"V_WString empty", E_FT_V_WString, u"", false, 0, 0},
  };
  for (const auto& c : cases) {
    Placed p(MakeString(c.type, 200));
    if (c.type == E_FT_V_String) {
      // Drops the high byte of each unit, which loses nothing for the ASCII texts in this table.
      std::string narrow(c.text.begin(), c.text.end());
      p.f->SetFromString(p.rec.get(), c.nullPointer ? nullptr : narrow.c_str(), narrow.size());
    } else {
      p.f->SetFromString(p.rec.get(), c.text.c_str(), c.text.size());
    }
    // End of the fixed part: offset 3 plus the 4-byte slot gives 7. The variable data starts here
    // with a 4-byte word, and items follow it.
    const int F = 3 + 4;
    if (c.slot != 0x7FFFFFFF) {
      EXPECT_EQ(p.slot(), c.slot) << c.name;
      // The word at F is still 0, which shows that an inline, empty or null value put nothing into
      // the variable data.
      EXPECT_EQ(LoadInt32(RecordBytes(p.data()) + F), 0) << c.name;
    } else {
      // The slot holds the distance from itself to the item, not a position in the record: the
      // item starts at 7 + 4 = 11 and the slot at 3, so the value is 8.
      EXPECT_EQ(p.slot(), F + 4 - 3) << c.name;
      // A short item starts with one byte that holds twice its byte count plus 1: four bytes give
      // 9.
      EXPECT_EQ(RecordBytes(p.data())[F + 4], c.itemBytes * 2 + 1) << c.name;
    }
    EXPECT_EQ(p.f->GetNull(p.data()), c.nullPointer) << c.name;
    EXPECT_EQ(p.W(), c.nullPointer ? u"<null>" : c.text) << c.name;
  }
}

// The same call has different results by kind, and callers can see the difference through GetNull.
// This keeps a change in one store from altering the other unnoticed.
TEST(StringFields, NullPointerMakesVStringNullButStringEmpty) {
  Placed v(MakeString(E_FT_V_String, 10));
  v.f->SetFromString(v.rec.get(), static_cast<const char*>(nullptr), 0);
  EXPECT_TRUE(v.f->GetNull(v.data()));
  Placed s(MakeString(E_FT_String, 10));
  s.f->SetFromString(s.rec.get(), static_cast<const char*>(nullptr), 0);
  EXPECT_FALSE(s.f->GetNull(s.data()));
  EXPECT_EQ(s.A(), u"");
  // A converting setter hands the store a real (empty) text: empty, not null.
  Placed w(MakeString(E_FT_V_WString, 10));
  w.f->SetFromString(w.rec.get(), static_cast<const char*>(nullptr), 0);
  EXPECT_FALSE(w.f->GetNull(w.data()));
  // Slot 0 is the empty value; a null would have left 1 here.
  EXPECT_EQ(w.slot(), 0);
}

// The look of the quote changes with the field size. At size 200 the 300 characters are quoted as
// 97 plus three dots, 100 in total; at size 100 they are quoted in full. Either way the input is
// quoted, not the stored text.
TEST(StringFields, VariableTruncationQuotes) {
  const std::string text(300, 'x');
  struct Case {
    int size;
    std::u16string quote;
  } cases[] = {
      {200, std::u16string(97, u'x') + u"..."},
      {100, std::u16string(300, u'x')},
  };
  for (const auto& c : cases) {
    Placed p(MakeString(E_FT_V_String, c.size));
    p.f->SetFromString(p.rec.get(), text.c_str(), text.size());
    ASSERT_EQ(p.engine.messages.size(), 1u) << c.size;
    EXPECT_EQ(p.engine.messages[0].second, u"S: \"" + c.quote + u"\" was truncated") << c.size;
    // The shortened quote has no effect on the value, which keeps as many characters as the field
    // size allows.
    EXPECT_EQ(p.A(), std::u16string(c.size, u'x')) << c.size;
  }
}

// Narrowing works on the whole text before the cut. U+0100 has no single-byte form and becomes
// '?', then "?bc" is cut to two characters. That order fixes both the sequence of the messages and
// the text in the second one.
TEST(StringFields, WideInputTruncationQuotesTheConvertedText) {
  Placed p(MakeString(E_FT_String, 2));
  p.f->SetFromString(p.rec.get(), u"\u0100bc");
  ASSERT_EQ(p.engine.messages.size(), 2u);
  EXPECT_EQ(p.engine.messages[0].second,
            u"S: \"\u0100bc\" could not be fully converted from a WString to a String.");
  EXPECT_EQ(p.engine.messages[1].second, u"S: \"?bc\" was truncated");
  EXPECT_EQ(p.A(), u"?b");
}

// One input with its outcome for both integer widths. An '@' in a message stands for the input
// text. The value of a null row is not compared.
struct IntCase {
  const char* text;
  bool null32;
  int v32;
  const char16_t* msg32;  // null: no message
  bool null64;
  long long v64;
  const char16_t* msg64;
};

// A 0x prefix works without a sign; in "-0x1A" the number ends at the x, giving 0 and a message.
// Leading space passes silently, trailing space is reported. A number out of range gives null
// instead of a clamped or wrapped value: 0xFFFFFFFF is 4294967295, so it is null as Int32, not -1.
// Empty text is null without a message.
TEST(StringFields, TextToInteger) {
  const IntCase cases[] = {
      {"0x1A", false, 26, nullptr, false, 26, nullptr},
      {"0X1a", false, 26, nullptr, false, 26, nullptr},
      {"-0x1A", false, 0, u"@ lost information in translation", false, 0,
       u"@ lost information in translation"},
      {"0x", false, 0, u"@ lost information in translation", false, 0,
       u"@ lost information in translation"},
      {"12,5", false, 12, u"@ stopped converting at a comma. It might be invalid.", false, 12,
       u"@ stopped converting at a comma. It might be invalid."},
      {"42 ", false, 42, u"@ lost information in translation", false, 42,
       u"@ lost information in translation"},
      {" 42", false, 42, nullptr, false, 42, nullptr},
      {"+7", false, 7, nullptr, false, 7, nullptr},
      {"abc", true, 0, u"@ is not a number.", true, 0, u"@ is not a number."},
      {"", true, 0, nullptr, true, 0, nullptr},
      {"3000000000", true, 0, u"@ does not fit in an Int32.", false, 3000000000LL, nullptr},
      {"0xFFFFFFFF", true, 0, u"@ does not fit in an Int32.", false, 4294967295LL, nullptr},
      {"-2147483648", false, INT32_MIN, nullptr, false, INT32_MIN, nullptr},
      {"9223372036854775808", true, 0, u"@ does not fit in an Int32.", true, 0,
       u"@ does not fit in an Int64."},
  };
  for (E_FieldType t : kAllMembers) {
    for (const auto& c : cases) {
      Placed p(MakeString(t, 30));
      // Size 30 holds the longest input, 19 digits, so the store itself adds no truncation message
      // to the counts below.
      p.f->SetFromString(p.rec.get(), c.text, std::strlen(c.text));
      const std::u16string quoted = U16(c.text);
      // An ASSERT in here leaves just the lambda, so the remaining checks of the row still run
      // after a failure.
      auto expectMsg = [&](const char16_t* m, const char* what) {
        if (!m) {
          EXPECT_TRUE(p.engine.messages.empty()) << c.text << " " << what << " type " << int(t);
          return;
        }
        ASSERT_EQ(p.engine.messages.size(), 1u) << c.text << " " << what << " type " << int(t);
        std::u16string expected = u"S: " + std::u16string(m);
        expected.replace(expected.find(u'@'), 1, quoted);
        EXPECT_EQ(p.engine.messages[0].second, expected) << c.text << " " << what;
        EXPECT_EQ(p.engine.messages[0].first, MT_FieldConversionError);
      };
      Int32Val v32 = p.f->GetAsInt32(p.data());
      EXPECT_EQ(v32.isNull, c.null32) << c.text << " type " << int(t);
      if (!c.null32) {
        EXPECT_EQ(v32.value, c.v32) << c.text;
      }
      expectMsg(c.msg32, "Int32");
      // The 64-bit read is judged by its own message count; a message left from the 32-bit read
      // would make it 2.
      p.engine.messages.clear();
      Int64Val v64 = p.f->GetAsInt64(p.data());
      EXPECT_EQ(v64.isNull, c.null64) << c.text << " type " << int(t);
      if (!c.null64) {
        EXPECT_EQ(v64.value, c.v64) << c.text;
      }
      expectMsg(c.msg64, "Int64");
    }
  }
}

// The narrow members parse Latin-1 bytes as the C runtime's "C" locale does:
// 0xA0 and 0x85 are not white space, for integers as for doubles.
TEST(StringFields, NarrowIntegerParseSkipsOnlyAsciiWhiteSpace) {
  const struct {
    // The literals are split after the hex escape because C++ would otherwise take the digits 1
    // and 2 as part of it. In the message each byte appears as the code point of the same number,
    // 0xA0 as U+00A0.
    const char* text;
    const char16_t* message;  // for both GetAsInt32 and GetAsInt64
  } cases[] = {
      {"\xA0"
       "12",
       u"S: \u00A012 is not a number."},
      {"\x85"
       "12",
       u"S: \u008512 is not a number."},
  };
  for (E_FieldType t : {E_FT_String, E_FT_V_String}) {
    for (const auto& c : cases) {
      Placed p(MakeString(t, 30));
      p.f->SetFromString(p.rec.get(), c.text, std::strlen(c.text));
      EXPECT_TRUE(p.f->GetAsInt32(p.data()).isNull) << int(t);
      EXPECT_TRUE(p.f->GetAsInt64(p.data()).isNull) << int(t);
      EXPECT_TRUE(p.f->GetAsDouble(p.data()).isNull) << int(t);
      // Each of the three reads reports once. The third message comes from the double conversion,
      // which has a different wording, so it is counted but not compared.
      ASSERT_EQ(p.engine.messages.size(), 3u) << int(t);
      EXPECT_EQ(p.engine.messages[0].second, c.message) << int(t);
      EXPECT_EQ(p.engine.messages[1].second, c.message) << int(t);
    }
  }
}

// Unlike the integers, a double that is too large is not null: "1e999" becomes infinity without a
// message. "nan" is refused as not a number. "1,5" stops at the comma and keeps 1.0.
TEST(StringFields, TextToDouble) {
  struct Case {
    const char* text;
    bool isNull;
    double value;
    const char16_t* message;
  } cases[] = {
      {"2.5", false, 2.5, nullptr},
      {"1,5", false, 1.0, u"@ stopped converting at a comma. It might be invalid."},
      {"1.5kg", false, 1.5, u"@ lost information in translation"},
      {"1e999", false, INFINITY, nullptr},
      {"x", true, 0, u"@ is not a valid number."},
      {"nan", true, 0, u"@ is not a valid number."},
      {"", true, 0, nullptr},
      {" -3", false, -3.0, nullptr},
  };
  for (E_FieldType t : kAllMembers) {
    for (const auto& c : cases) {
      Placed p(MakeString(t, 30));
      p.f->SetFromString(p.rec.get(), c.text, std::strlen(c.text));
      DoubleVal v = p.f->GetAsDouble(p.data());
      EXPECT_EQ(v.isNull, c.isNull) << c.text << " type " << int(t);
      // Compared for null rows as well, so a null result has to carry the value 0 here.
      EXPECT_EQ(v.value, c.value) << c.text << " type " << int(t);
      if (c.message) {
        ASSERT_EQ(p.engine.messages.size(), 1u) << c.text;
        std::u16string expected = u"S: " + std::u16string(c.message);
        expected.replace(expected.find(u'@'), 1, U16(c.text));
        EXPECT_EQ(p.engine.messages[0].second, expected);
      } else {
        EXPECT_TRUE(p.engine.messages.empty()) << c.text;
      }
    }
  }
}

TEST(StringFields, TextToDoubleReadsOnlyTheCount) {
  // A heap block of exactly the counted characters, no NUL behind them: the
  // sanitizer build catches any read past the count.
  std::unique_ptr<char[]> narrow(new char[3]{'1', '.', '5'});
  DoubleVal v =
      ConvertStringToDoubleWithConversionErrors<char>({false, {3, narrow.get()}}, nullptr, '.');
  EXPECT_EQ(v.value, 1.5);
  // The same block with count 1: the ".5" behind the count must have no influence, so the result
  // is 1.0 and not 1.5.
  v = ConvertStringToDoubleWithConversionErrors<char>({false, {1, narrow.get()}}, nullptr, '.');
  EXPECT_EQ(v.value, 1.0);
  std::unique_ptr<WChar[]> wide(new WChar[2]{u'4', u'2'});
  v = ConvertStringToDoubleWithConversionErrors<WChar>({false, {2, wide.get()}}, nullptr, '.');
  EXPECT_EQ(v.value, 42.0);
  // 300 sevens are about 7.8e299, which a double can still hold. If digits were dropped from the
  // end, the result would fall far below the limit tested here.
  std::string longText(300, '7');
  std::unique_ptr<char[]> big(new char[300]);
  std::memcpy(big.get(), longText.data(), 300);
  v = ConvertStringToDoubleWithConversionErrors<char>({false, {300, big.get()}}, nullptr, '.');
  EXPECT_FALSE(v.isNull);
  EXPECT_TRUE(v.value > 7e299);
  // A comma separator is read as the decimal point.
  v = ConvertStringToDoubleWithConversionErrors<char>({false, {3, "2,5"}}, nullptr, ',');
  EXPECT_EQ(v.value, 2.5);
  // A null input with a null pointer has to give null without the pointer being read.
  v = ConvertStringToDoubleWithConversionErrors<char>({true, {0, nullptr}}, nullptr, '.');
  EXPECT_TRUE(v.isNull);
}

// Neither block ends in a NUL. Count 2 of 3 shows by value that 'z' is left out; count 3 uses the
// whole block, so one more read would leave the allocation.
TEST(StringFields, CountedSetterNeverReadsPastItsCount) {
  std::unique_ptr<char[]> narrow(new char[3]{'x', 'y', 'z'});
  std::unique_ptr<WChar[]> wide(new WChar[3]{u'x', u'y', u'z'});
  for (E_FieldType t : kAllMembers) {
    Placed p(MakeString(t, 10));
    p.f->SetFromString(p.rec.get(), narrow.get(), 2);
    EXPECT_EQ(p.W(), u"xy") << int(t);
    // Lets the second store start from an emptied record, so nothing from "xy" can remain in the
    // variable data.
    p.rec->Reset();
    p.f->SetFromString(p.rec.get(), wide.get(), 3);
    EXPECT_EQ(p.A(), u"xyz") << int(t);
  }
}

// The rows fit a decision on the first character alone: a digit from 1 up, T or t is true. So "10"
// is true and "01" is false, and " 1" is false because no white space is skipped.
TEST(StringFields, TextToBool) {
  struct Case {
    std::u16string text;
    bool value;
  } cases[] = {
      {u"1", true},  {u"9", true},   {u"10", true}, {u"T", true},    {u"true", true}, {u"t", true},
      {u"0", false}, {u"01", false}, {u"F", false}, {u"yes", false}, {u" 1", false},  {u"", false},
  };
  for (E_FieldType t : kAllMembers) {
    for (const auto& c : cases) {
      Placed p(MakeString(t, 10));
      p.f->SetFromString(p.rec.get(), c.text.c_str(), c.text.size());
      BoolVal v = p.f->GetAsBool(p.data());
      // Text that means nothing as a bool, even empty text, gives false and not null.
      EXPECT_FALSE(v.isNull);
      EXPECT_EQ(v.value, c.value) << std::string(c.text.begin(), c.text.end()) << " " << int(t);
    }
  }
}

TEST(StringFields, WideBoolTestsTheWholeFirstUnit) {
  // U+0131 and U+0154 have the low bytes '1' and 'T'; they are not true.
  for (E_FieldType t : {E_FT_WString, E_FT_V_WString}) {
    // The third text, U+3174, has the low byte 0x74, which is 't'. A test on a narrowed unit would
    // take these three as true.
    for (const char16_t* text : {u"\u0131", u"\u0154rue", u"\u3174"}) {
      Placed p(MakeString(t, 10));
      p.f->SetFromString(p.rec.get(), text);
      EXPECT_FALSE(p.f->GetAsBool(p.data()).value) << int(t);
    }
  }
}

// Doubles come out with at most six decimals and without trailing zeros: 1/3 gives 0.333333, while
// the zeros of 100 stay. -1e-7 rounds to zero but keeps its sign, hence "-0". The smallest int64
// is written as a subtraction because its positive digits do not fit a long long literal.
TEST(StringFields, NumbersToText) {
  struct Case {
    const char* name;
    // The field is const in each setter call: the value goes into the record that is passed along.
    std::function<void(const FieldBase*, Record*)> set;
    const char16_t* text;
  } cases[] = {
      {"double 2.50", [](auto f, auto r) { f->SetFromDouble(r, 2.50); }, u"2.5"},
      {"double -1e-7", [](auto f, auto r) { f->SetFromDouble(r, -0.0000001); }, u"-0"},
      {"double 1/3", [](auto f, auto r) { f->SetFromDouble(r, 1.0 / 3); }, u"0.333333"},
      {"double 100", [](auto f, auto r) { f->SetFromDouble(r, 100.0); }, u"100"},
      {"int64 min", [](auto f, auto r) { f->SetFromInt64(r, -9223372036854775807LL - 1); },
       u"-9223372036854775808"},
      {"int32 -17", [](auto f, auto r) { f->SetFromInt32(r, -17); }, u"-17"},
      {"bool true", [](auto f, auto r) { f->SetFromBool(r, true); }, u"1"},
      {"bool false", [](auto f, auto r) { f->SetFromBool(r, false); }, u"0"},
  };
  for (E_FieldType t : kAllMembers) {
    for (const auto& c : cases) {
      Placed p(MakeString(t, 30));
      c.set(p.f.get(), p.rec.get());
      EXPECT_EQ(p.W(), c.text) << c.name << " " << int(t);
      EXPECT_EQ(p.A(), c.text) << c.name << " " << int(t);
    }
  }
}

// A real text is stored before SetNull, so each getter has to obey the null mark and not the value
// left behind it.
TEST(StringFields, NullValueGivesNullEverywhere) {
  for (E_FieldType t : kAllMembers) {
    Placed p(MakeString(t, 10));
    p.f->SetFromString(p.rec.get(), u"abc");
    p.f->SetNull(p.rec.get());
    const RecordData* d = p.data();
    EXPECT_TRUE(p.f->GetNull(d));
    EXPECT_TRUE(p.f->GetAsBool(d).isNull);
    EXPECT_TRUE(p.f->GetAsInt32(d).isNull);
    EXPECT_TRUE(p.f->GetAsInt64(d).isNull);
    EXPECT_TRUE(p.f->GetAsDouble(d).isNull);
    EXPECT_TRUE(p.f->GetAsAString(d).isNull);
    EXPECT_EQ(p.f->GetAsAString(d).value.length, 0u);
    EXPECT_TRUE(p.f->GetAsWString(d).isNull);
    EXPECT_TRUE(p.f->GetAsBlob(d).isNull);
    EXPECT_TRUE(p.f->GetAsSpatialBlob(d).isNull);
    // Reading a null is no failed conversion, so nothing is reported.
    EXPECT_TRUE(p.engine.messages.empty());
  }
  // The fixed members keep their text bytes behind the null byte.
  Placed s(MakeString(E_FT_String, 5));
  s.f->SetFromString(s.rec.get(), "abc", 3);
  s.f->SetNull(s.rec.get());
  // Four bytes are compared, so the NUL behind "abc" has to survive as well.
  EXPECT_EQ(std::memcmp(s.bytes(), "abc", 4), 0);
  // The null byte follows the five text bytes and is 1 for null; a stored value leaves 0 there.
  EXPECT_EQ(s.bytes()[5], 1);
}

TEST(StringFields, SpatialBlobIsAlwaysNull) {
  for (E_FieldType t : kAllMembers) {
    Placed p(MakeString(t, 10));
    p.f->SetFromString(p.rec.get(), u"x\u0400");
    // The narrow members already reported U+0400 when it was stored. Clearing the log leaves just
    // what the read below sends.
    p.engine.messages.clear();
    EXPECT_TRUE(p.f->GetAsSpatialBlob(p.data()).isNull);
    // Wide members narrow first, so the conversion message can go out.
    bool wide = t == E_FT_WString || t == E_FT_V_WString;
    EXPECT_EQ(p.engine.messages.size(), wide ? 1u : 0u) << int(t);
    // The four bytes are not kept as text; setting from a spatial blob makes the field null.
    p.f->SetFromSpatialBlob(p.rec.get(), {4, "abcd"});
    EXPECT_TRUE(p.f->GetNull(p.data()));
  }
}

// Both widths are read with "abc" first, so that a conversion buffer could still hold an old 'a'
// when the empty value is read.
TEST(StringFields, EmptyValueReadAsTheOtherWidthEmptiesTheResult) {
  for (E_FieldType t : kAllMembers) {
    Placed p(MakeString(t, 10));
    p.f->SetFromString(p.rec.get(), "abc", 3);
    EXPECT_EQ(p.W(), u"abc");
    EXPECT_EQ(p.A(), u"abc");
    p.rec->Reset();
    p.f->SetFromString(p.rec.get(), "", 0);
    WStringVal w = p.f->GetAsWString(p.data());
    EXPECT_FALSE(w.isNull);
    EXPECT_EQ(w.value.length, 0u);
    // Length 0 is not enough: the first unit must be NUL too, for callers that treat the data as a
    // terminated string.
    EXPECT_EQ(w.value.data[0], 0) << int(t);
    AStringVal a = p.f->GetAsAString(p.data());
    EXPECT_EQ(a.value.length, 0u);
    EXPECT_EQ(a.value.data[0], 0) << int(t);
  }
}

TEST(StringFields, BlobsInAndOut) {
  // String: the whole width, bytes behind the NUL included.
  Placed s(MakeString(E_FT_String, 5));
  s.f->SetFromString(s.rec.get(), "ab", 2);
  BlobVal b = s.f->GetAsBlob(s.data());
  ASSERT_EQ(b.value.length, 5u);
  EXPECT_EQ(std::memcmp(b.value.data, "ab\0\xEE\xEE", 5), 0);
  // WString from an unaligned, odd-length block: length / 2 units.
  const uint8_t raw[] = {0, 'h', 0, 'i', 0, 'z'};
  Placed w(MakeString(E_FT_WString, 4));
  // Skipping the leading zero gives the bytes h, 0, i, 0, z; the first four of them are two
  // little-endian units.
  w.f->SetFromBlob(w.rec.get(), {4, raw + 1});
  EXPECT_EQ(w.W(), u"hi");
  // Four units of two bytes, the full width of the field, although the text is just "hi".
  EXPECT_EQ(w.f->GetAsBlob(w.data()).value.length, 8u);
  // V_String: the stored bytes; inline values come from the slot itself.
  Placed v(MakeString(E_FT_V_String, 10));
  v.f->SetFromBlob(v.rec.get(), {2, "xy"});
  b = v.f->GetAsBlob(v.data());
  EXPECT_EQ(b.value.length, 2u);
  // The text fills the low end of the slot, so its first byte lies at the slot's own address. The
  // blob is a pointer into the record, not a copy.
  EXPECT_EQ(b.value.data, static_cast<const void*>(v.bytes()));
  v.f->SetFromBlob(v.rec.get(), {0, nullptr});
  EXPECT_TRUE(v.f->GetNull(v.data()));
  Placed vw(MakeString(E_FT_V_WString, 10));
  // Five bytes make 5 / 2 = 2 units; the odd last byte, 'z', is dropped.
  vw.f->SetFromBlob(vw.rec.get(), {5, raw + 1});
  EXPECT_EQ(vw.W(), u"hi");
}

// With no engine set, replacing and cutting still happen: U+0100 turns into '?' and the text ends
// after three characters. The messages go nowhere and are not counted by the field either.
TEST(StringFields, WithoutEngineSameValuesNoMessages) {
  for (E_FieldType t : kAllMembers) {
    Placed p(MakeString(t, 3), /*withEngine=*/false);
    p.f->SetFromString(p.rec.get(), u"\u0100bcdef");
    EXPECT_EQ(p.A(), u"?bc");
    EXPECT_TRUE(p.f->GetAsInt32(p.data()).isNull);
    EXPECT_EQ(p.f->GetMessageCount(), 0);
    EXPECT_TRUE(p.engine.messages.empty());
  }
}

// A copy takes over what describes the field: type, size, offset, name, source and description.
// What belongs to its use does not come along: the engine, the message count and the field number.
TEST(StringFields, CopyKeepsMemberSizeOffsetAndTexts) {
  for (E_FieldType t : kAllMembers) {
    SmartPointerRefObj<FieldBase> f(MakeString(t, 17));
    RecordingEngine engine;
    f->SetOffset(12);
    f->SetEngine(&engine);
    f->SetSource(Tstr<WChar>(u"src"));
    f->SetDescription(Tstr<WChar>(u"desc"));
    // Reports an error on the original before the copy is made, so that the copy's count of 0 has
    // to come from a fresh start.
    f->ReportFieldConversionError(u"x");
    SmartPointerRefObj<FieldBase> c = f->Copy();
    EXPECT_EQ(c->GetFieldType(), t);
    EXPECT_EQ(c->GetSize(), 17);
    EXPECT_EQ(c->GetOffset(), 12);
    EXPECT_EQ(c->GetRawSize(), f->GetRawSize());
    EXPECT_EQ(U16(c->GetSource()), u"src");
    EXPECT_EQ(U16(c->GetDescription()), u"desc");
    EXPECT_EQ(U16(c->GetFieldName()), u"S");
    EXPECT_EQ(c->GetEngine(), nullptr);
    EXPECT_EQ(c->GetMessageCount(), 0);
    EXPECT_EQ(c->GetFieldNum(), -1);
    // The copy reads what the original wrote, with its own buffers.
    Record r(12 + f->GetRawSize(), f->IsVarData());
    r.Reset();
    f->SetFromString(&r, u"hello");
    WStringVal a = f->GetAsWString(r.GetRecord());
    WStringVal b = c->GetAsWString(r.GetRecord());
    EXPECT_EQ(std::u16string(b.value.data, b.value.length), u"hello");
    // Both results are alive at once. Equal pointers would mean that a read through one field
    // could overwrite the text returned by the other.
    EXPECT_NE(a.value.data, b.value.data);
  }
}

TEST(StringFields, VariableCopyWithinOneRecordSurvivesGrowth) {
  // Two V_String fields; the second is set from the first's bytes while the
  // record has to grow.
  SmartPointerRefObj<FieldBase> a(MakeString(E_FT_V_String, 1000));
  SmartPointerRefObj<FieldBase> b(MakeString(E_FT_V_String, 1000));
  bool var;
  // Two slots of 4 bytes each are placed one behind the other, so F is 8.
  int F = testing_support::PlaceFields({a.get(), b.get()}, &var);
  Record r(F, var);
  r.Reset();
  std::string text(100, 'k');
  a->SetFromString(&r, text.c_str(), text.size());
  b->SetFromString(&r, text.c_str(), 20);  // so that the copy below must grow the buffer
  const uint32_t before = r.AllocatedSize();
  BlobVal v = a->GetAsBlob(r.GetRecord());  // points into the record
  // The source lies in the very buffer that has to grow during this call. The store must therefore
  // carry the bytes across the growth; reading through the old address afterwards would use
  // released memory.
  b->SetFromBlob(&r, v.value);
  // Guards the test itself: if the record had had room to spare, the case would pass without
  // checking anything.
  EXPECT_GT(r.AllocatedSize(), before);
  WStringVal w = b->GetAsWString(r.GetRecord());
  EXPECT_EQ(std::u16string(w.value.data, w.value.length), std::u16string(100, u'k'));
}

}  // namespace
