/*
 * Checks a decimal field that stores numbers as text with a fixed count of digits behind the
 * point. The precision is the full width in characters, sign and point included, and a null byte
 * follows it. Text is checked for its form, rounded to the scale, padded with zeros and then
 * measured against the width; integers and doubles are printed first and have their own message
 * for a value that is too wide. A value that cannot be stored leaves the field null, and the
 * messages collected by the engine are compared whole and in order. Blob writes and unusable
 * scales throw.
 */
#include "recordlib/field_fixed_decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/tests/field_test_support.h"

using namespace KBT;
using KBT::testing_support::RecordingEngine;
using KBT::testing_support::U16;

namespace {

// One FixedDecimal field named F behind two filler bytes, in a record whose
// bytes start as 0xEE, with an engine that records the messages.
struct Placed {
  Placed(int precision, int scale) : f(new Field_FixedDecimal(u"F", precision, scale)) {
    // The text starts at byte 2 and the null byte lies at 2 + precision, positions the byte checks
    // further down rely on.
    f->SetOffset(2);
    f->SetEngine(&engine);
    rec = std::make_unique<Record>(2 + f->GetRawSize(), false);
    std::memset(rec->RawBuffer(), 0xEE, 2 + f->GetRawSize());
  }
  std::u16string Text() {
    AStringVal v = f->GetAsAString(rec->GetRecord());
    return v.isNull ? u"<null>" : U16(std::string(v.value.data, v.value.length).c_str());
  }
  std::vector<std::u16string> Messages() { return engine.ConversionTexts(); }

  // Declared ahead of f so that it outlives the field, which keeps its address.
  RecordingEngine engine;
  SmartPointerRefObj<Field_FixedDecimal> f;
  std::unique_ptr<Record> rec;
};

std::u16string Msg(const char* text) {
  return u"F: " + U16(text);
}
std::u16string NotValid(const char* text) {
  return Msg((std::string("\"") + text +
              "\" is not a valid FixedDecimal. FixedDecimal values must be of the form: -nnn.nn")
                 .c_str());
}
// Sent even when the digits cut off are zeros: 1.000 at scale 2 is stored as 1.00 and still
// reported.
std::u16string TooManyDigits(const char* text) {
  return Msg(
      (std::string("\"") + text + "\" has too many digits after the decimal and was truncated.")
          .c_str());
}
// The quoted text is the one after rounding and padding, not the input: 10.5 in a 4.2 field is
// reported as 10.50.
std::u16string TooLong(const char* text) {
  return Msg((std::string("\"") + text + "\" was too long to fit in this FixedDecimal").c_str());
}
// ps is precision and scale joined by a point, such as 10.2.
std::u16string DoesNotFit(const std::string& text, const char* ps) {
  return Msg(("\"" + text + "\" does not fit in Fixed Decimal " + ps).c_str());
}

struct TextCase {
  int precision, scale;
  const char* input;
  const char* stored;  // null: the field is null
  std::vector<std::u16string> messages;
};

// Halves round away from zero: -12.5 at scale 0 gives -13, and 1.005 gives 1.01, which a double,
// holding slightly less than 1.005, would not. A carry can widen the number: 99999.995 becomes
// 100000.00, nine characters, which fits a width of 10 but not one of 8, where both the rounding
// and the length are reported.
TEST(FixedDecimalField, TextIsCheckedRoundedAndPadded) {
  // A leading point gets a 0 in front, also behind a minus, and a message then quotes the changed
  // text, so "." is reported as "0.". A plus before a point is refused. Padding keeps leading
  // zeros and a plus, though +9.96 rounds to 10.0 without its sign. Empty text means null and
  // gives no message.
  const TextCase cases[] = {
      {10, 2, "12.5", "12.50", {}},
      {10, 2, "7", "7.00", {}},
      {10, 2, ".5", "0.50", {}},
      {10, 2, "-.5", "-0.50", {}},
      {10, 2, "007", "007.00", {}},
      {10, 2, "+3", "+3.00", {}},
      {10, 2, "-0", "-0.00", {}},
      {10, 2, "1.005", "1.01", {TooManyDigits("1.005")}},
      {10, 2, "1.004", "1.00", {TooManyDigits("1.004")}},
      {10, 2, "1.000", "1.00", {TooManyDigits("1.000")}},
      {10, 2, "-9.995", "-10.00", {TooManyDigits("-9.995")}},
      {10, 2, "99999.995", "100000.00", {TooManyDigits("99999.995")}},
      {8, 2, "99999.995", nullptr, {TooManyDigits("99999.995"), TooLong("100000.00")}},
      {10, 1, "+9.96", "10.0", {TooManyDigits("+9.96")}},
      {10, 1, "-9.96", "-10.0", {TooManyDigits("-9.96")}},
      {10, 1, "9.94", "9.9", {TooManyDigits("9.94")}},
      {10, 0, "12.5", "13", {TooManyDigits("12.5")}},
      {10, 0, "-12.5", "-13", {TooManyDigits("-12.5")}},
      {10, 0, "99.5", "100", {TooManyDigits("99.5")}},
      {10, 0, "12.4", "12", {TooManyDigits("12.4")}},
      {10, 0, "12", "12", {}},
      {4, 2, "1.5", "1.50", {}},
      {4, 2, "10.5", nullptr, {TooLong("10.50")}},
      {10, 2, "12.", nullptr, {NotValid("12.")}},
      {10, 2, "+", nullptr, {NotValid("+")}},
      {10, 2, "-", nullptr, {NotValid("-")}},
      {10, 2, ".", nullptr, {NotValid("0.")}},
      {10, 2, "1e5", nullptr, {NotValid("1e5")}},
      {10, 2, "1,5", nullptr, {NotValid("1,5")}},
      {10, 2, " 1", nullptr, {NotValid(" 1")}},
      {10, 2, "1 ", nullptr, {NotValid("1 ")}},
      {10, 2, "+.5", nullptr, {NotValid("+.5")}},
      {10, 2, "1.2.3", nullptr, {NotValid("1.2.3")}},
      {10, 2, "--1", nullptr, {NotValid("--1")}},
      {10, 2, "", nullptr, {}},
  };
  for (const TextCase& c : cases) {
    Placed p(c.precision, c.scale);
    p.f->SetFromString(p.rec.get(), c.input, std::strlen(c.input));
    EXPECT_EQ(p.Text(), c.stored ? U16(c.stored) : u"<null>")
        << c.input << " " << c.precision << "." << c.scale;
    EXPECT_EQ(p.Messages(), c.messages) << c.input << " " << c.precision << "." << c.scale;
  }
}

TEST(FixedDecimalField, StoredBytesAreThoseOfTheTextWidth) {
  Placed p(10, 2);
  p.f->SetFromString(p.rec.get(), "7", 1);
  const uint8_t* b = RecordBytes(p.rec->GetRecord());
  // Four characters and the NUL fill bytes 2 to 6. The null byte stays at 2 + 10 = 12 however
  // short the text is.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 2), 5), std::string("7.00\0", 5));
  EXPECT_EQ(b[7], 0xEE);  // behind the NUL: untouched
  EXPECT_EQ(b[12], 0);    // null byte
  EXPECT_EQ(b[0], 0xEE);  // before the field
  // Setting null changes the null byte alone, so a reader must look at it before trusting the
  // text.
  p.f->SetNull(p.rec.get());
  EXPECT_EQ(b[12], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 2), 4), "7.00");  // text stays

  // A text as wide as the field has no NUL of its own: byte 6 is already the null byte, so a
  // reader has to stop at the width.
  Placed full(4, 2);
  full.f->SetFromString(full.rec.get(), "1.5", 3);
  const uint8_t* fb = RecordBytes(full.rec->GetRecord());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fb + 2), 4), "1.50");
  EXPECT_EQ(fb[6], 0);
}

TEST(FixedDecimalField, LongInputIsQuotedShortened) {
  // The message quotes the first 64 characters and adds three dots; the shortening does not affect
  // the stored value.
  std::string input = "1." + std::string(70, '4');  // 72 characters
  Placed p(10, 2);
  p.f->SetFromString(p.rec.get(), input.data(), input.size());
  EXPECT_EQ(p.Text(), u"1.44");
  EXPECT_EQ(p.Messages(),
            (std::vector<std::u16string>{TooManyDigits((input.substr(0, 64) + "...").c_str())}));
  // Exactly 64 characters are quoted whole.
  std::string exact = "1." + std::string(62, '4');
  Placed q(10, 2);
  q.f->SetFromString(q.rec.get(), exact.data(), exact.size());
  EXPECT_EQ(q.Messages(), (std::vector<std::u16string>{TooManyDigits(exact.c_str())}));
}

TEST(FixedDecimalField, WideText) {
  Placed p(10, 2);
  p.f->SetFromString(p.rec.get(), u"12.5", 4);
  EXPECT_EQ(p.Text(), u"12.50");
  // A length negative as a 32-bit number means NUL-terminated.
  p.f->SetFromString(p.rec.get(), u"3.25", static_cast<unsigned long long>(-1));
  EXPECT_EQ(p.Text(), u"3.25");
  // As a 64-bit count this is over four billion; it is negative only when taken as 32 bits.
  p.f->SetFromString(p.rec.get(), u"8", 0xFFFFFFFFull);
  EXPECT_EQ(p.Text(), u"8.00");
  EXPECT_TRUE(p.Messages().empty());

  p.f->SetFromString(p.rec.get(), u"", 0);
  EXPECT_EQ(p.Text(), u"<null>");
  EXPECT_TRUE(p.Messages().empty());

  // The character outside the narrow range becomes '?', which fails as a number. Only the
  // not-valid message appears, none about the narrowing.
  p.f->SetFromString(p.rec.get(), u"1\u4e002", 3);
  EXPECT_EQ(p.Text(), u"<null>");
  EXPECT_EQ(p.Messages(), (std::vector<std::u16string>{NotValid("1?2")}));
}

// Two limits apply in turn. A bare number wider than the field is refused at once: 12345678901 has
// 11 digits for a width of 10. One that fits may outgrow the field when padded: 12345678 becomes
// 12345678.00, 11 characters, and gets the too-long message. The smallest 64-bit value takes 20
// characters with its sign, so a width of 19 refuses it and 20 holds it.
TEST(FixedDecimalField, Integers) {
  struct Case {
    int precision, scale;
    long long value;
    const char* stored;
    std::vector<std::u16string> messages;
  } cases[] = {
      {10, 2, 12345678901LL, nullptr, {DoesNotFit("12345678901", "10.2")}},
      {10, 2, 12345678, nullptr, {TooLong("12345678.00")}},
      {10, 2, 1234567, "1234567.00", {}},
      {10, 2, 123, "123.00", {}},
      {10, 2, -5, "-5.00", {}},
      {10, 0, -123456789, "-123456789", {}},
      {5, 2, 12345, nullptr, {TooLong("12345.00")}},
      {19,
       0,
       std::numeric_limits<long long>::min(),
       nullptr,
       {DoesNotFit("-9223372036854775808", "19.0")}},
      {20, 0, std::numeric_limits<long long>::min(), "-9223372036854775808", {}},
  };
  for (const auto& c : cases) {
    Placed p(c.precision, c.scale);
    p.f->SetFromInt64(p.rec.get(), c.value);
    EXPECT_EQ(p.Text(), c.stored ? U16(c.stored) : u"<null>") << c.value;
    EXPECT_EQ(p.Messages(), c.messages) << c.value;
  }
  Placed p(10, 2);
  // Int32 and bool values are padded to the scale in the same way, so true is stored as 1.00.
  p.f->SetFromInt32(p.rec.get(), -7);
  EXPECT_EQ(p.Text(), u"-7.00");
  p.f->SetFromBool(p.rec.get(), true);
  EXPECT_EQ(p.Text(), u"1.00");
  p.f->SetFromBool(p.rec.get(), false);
  EXPECT_EQ(p.Text(), u"0.00");
  EXPECT_TRUE(p.Messages().empty());
}

// A double is rounded from its exact binary value: 0.125 is a true tie and goes to the even digit,
// 0.12, while text rounds halves away from zero. Digits lost here are not reported. A small
// negative value keeps its sign as -0.00. 123.45 needs six characters, so a width of 5 refuses it.
TEST(FixedDecimalField, Doubles) {
  struct Case {
    int precision, scale;
    double value;
    const char* stored;  // null: the field is null with the does-not-fit message
  } cases[] = {
      {10, 2, 0.125, "0.12"},   {10, 2, 2.5, "2.50"},      {10, 2, -0.001, "-0.00"},
      {10, 0, 2.4, "2"},        {10, 3, 1.0 / 3, "0.333"}, {5, 2, 123.45, nullptr},
      {6, 2, 123.45, "123.45"},
  };
  for (const auto& c : cases) {
    Placed p(c.precision, c.scale);
    p.f->SetFromDouble(p.rec.get(), c.value);
    const std::string printed = FormatFixed(c.value, c.scale);
    if (c.stored) {
      EXPECT_EQ(p.Text(), U16(c.stored)) << c.value;
      // Holds the helper to a literal as well, since it supplies the expected text in the failing
      // case.
      EXPECT_EQ(printed, c.stored);
      EXPECT_TRUE(p.Messages().empty()) << c.value;
    } else {
      EXPECT_EQ(p.Text(), u"<null>") << c.value;
      EXPECT_EQ(
          p.Messages(),
          (std::vector<std::u16string>{DoesNotFit(
              printed, (std::to_string(c.precision) + "." + std::to_string(c.scale)).c_str())}));
    }
  }
}

TEST(FixedDecimalField, NotANumberAndInfinityAreNull) {
  const double values[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double v : values) {
    Placed p(100, 2);  // wide enough for the printed word
    // Starts from a stored 1, so the null seen afterwards must come from the double write.
    p.f->SetFromString(p.rec.get(), "1", 1);
    p.f->SetFromDouble(p.rec.get(), v);
    EXPECT_EQ(p.Text(), u"<null>") << v;
    EXPECT_EQ(p.Messages(), (std::vector<std::u16string>{DoesNotFit(FormatFixed(v, 2), "100.2")}))
        << v;
  }
}

TEST(FixedDecimalField, LargePrecisionAndScalePrintTheWholeValue) {
  // Wider than any fixed print buffer: the text must be whole, not cut or overrun.
  Placed p(1000, 300);
  p.f->SetFromDouble(p.rec.get(), 1e300);
  const std::string expected = FormatFixed(1e300, 300);
  // 1e300 has 301 digits before the point; with the point and 300 decimals that makes 602
  // characters, inside the width of 1000.
  ASSERT_EQ(expected.size(), 602u);
  EXPECT_EQ(p.Text(), U16(expected.c_str()));
  EXPECT_TRUE(p.Messages().empty());

  // The minus makes it 603 characters, more than 400. Unlike a long input text, the refused number
  // is quoted in full.
  Placed narrow(400, 300);
  narrow.f->SetFromDouble(narrow.rec.get(), -1e300);
  EXPECT_EQ(narrow.Text(), u"<null>");
  EXPECT_EQ(narrow.Messages(),
            (std::vector<std::u16string>{DoesNotFit(FormatFixed(-1e300, 300), "400.300")}));

  // 390 digits plus ".00" make 393 characters, which still fit a width of 400.
  std::string digits(390, '7');
  Placed text(400, 2);
  text.f->SetFromString(text.rec.get(), digits.data(), digits.size());
  EXPECT_EQ(text.Text(), U16((digits + ".00").c_str()));
}

// True needs a digit other than 0; sign and point do not count, so -0.00 is false and 0.01 is
// true.
TEST(FixedDecimalField, BooleanAndIntegerReads) {
  struct Case {
    const char* text;
    bool isNull, value;
  } cases[] = {
      {"0.00", false, false}, {"0.01", false, true},  {"-0.00", false, false},
      {"9", false, true},     {nullptr, true, false},
  };
  for (const auto& c : cases) {
    Placed p(10, 2);
    if (c.text) {
      p.f->SetFromString(p.rec.get(), c.text, std::strlen(c.text));
    } else {
      p.f->SetNull(p.rec.get());
    }
    BoolVal b = p.f->GetAsBool(p.rec->GetRecord());
    EXPECT_EQ(b.isNull, c.isNull) << (c.text ? c.text : "null");
    if (!c.isNull) {
      EXPECT_EQ(b.value, c.value) << c.text;
    }
  }
  // The digits behind a shorter text's NUL do not count.
  Placed p(10, 2);
  // Writing 0.00 and a NUL over the start of this text leaves 6.78 behind them; a scan over the
  // full width would find those digits and answer true.
  p.f->SetFromString(p.rec.get(), "123456.78", 9);
  p.f->SetFromString(p.rec.get(), "0", 1);
  EXPECT_FALSE(p.f->GetAsBool(p.rec->GetRecord()).value);

  p.f->SetFromString(p.rec.get(), "12.5", 4);
  Int32Val i = p.f->GetAsInt32(p.rec->GetRecord());
  EXPECT_FALSE(i.isNull);
  // The read succeeds without the fraction, and the message quotes the stored 12.50, not the input
  // 12.5.
  EXPECT_EQ(i.value, 12);
  EXPECT_EQ(p.Messages(),
            (std::vector<std::u16string>{Msg("12.50 lost information in translation")}));
  DoubleVal d = p.f->GetAsDouble(p.rec->GetRecord());
  EXPECT_EQ(d.value, 12.5);
}

TEST(FixedDecimalField, BlobIsRefusedAndCopyKeepsTheSchema) {
  Placed p(10, 2);
  p.f->SetFromString(p.rec.get(), "1", 1);
  const char bytes[] = "9.99";
  TBlobVal<void> blob{4, bytes};
  try {
    // The bytes spell a number that would fit, so it is the blob write itself that is refused, and
    // the stored 1.00 must survive it.
    p.f->SetFromBlob(p.rec.get(), blob);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::u16string(e.GetMessage().c_str()),
              u"Internal Error in Field_FixedDecimal::SetFromBlob: Not supported.");
  }
  EXPECT_EQ(p.Text(), u"1.00");

  p.f->SetSource(Tstr<WChar>(u"src"));
  p.f->SetDescription(Tstr<WChar>(u"desc"));
  // The copy has the same offset, width and scale, so it can read its source's records, but it has
  // no engine until one is set.
  SmartPointerRefObj<FieldBase> copy = p.f->Copy();
  ASSERT_NE(dynamic_cast<Field_FixedDecimal*>(copy.get()), nullptr);
  EXPECT_EQ(copy->GetFieldType(), E_FT_FixedDecimal);
  EXPECT_EQ(copy->GetSize(), 10);
  EXPECT_EQ(copy->GetScale(), 2);
  EXPECT_EQ(copy->GetRawSize(), 11);
  EXPECT_EQ(copy->GetOffset(), 2);
  EXPECT_EQ(std::u16string(copy->GetSource().c_str()), u"src");
  EXPECT_EQ(std::u16string(copy->GetDescription().c_str()), u"desc");
  EXPECT_FALSE(copy->HasEngine());
  EXPECT_EQ(copy->GetMaxBytes(), 10);
}

// 32767, the largest signed 16-bit number, is accepted. 40000 is refused although it is below the
// precision of 50000, so a scale smaller than the precision is not enough.
TEST(FixedDecimalField, ScaleMustBeStorable) {
  struct Case {
    int scale;
    const char16_t* error;
  } cases[] = {
      {-1, u"Field: \"F\" has a negative scale (-1)."},
      {40000, u"Field: \"F\" has too large a scale (40000) for the precision (50000)."},
  };
  for (const auto& c : cases) {
    try {
      // The constructor itself throws, so a field with such a scale never comes into being.
      Field_FixedDecimal f(u"F", 50000, c.scale);
      ADD_FAILURE() << c.scale;
    } catch (const Error& e) {
      EXPECT_EQ(std::u16string(e.GetMessage().c_str()), c.error);
    }
  }
  Field_FixedDecimal ok(u"F", 50000, 32767);
  EXPECT_EQ(ok.GetScale(), 32767);
}

}  // namespace
