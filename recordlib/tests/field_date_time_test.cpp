/*
 * Checks the text rules of the date, time and date-time fields, which store a value as fixed-width
 * text followed by a null byte. A setter cuts or completes the text to the field's form and
 * validates it; text that fails makes the field null and sends a message to the recording engine.
 * Wide text is narrowed first and then takes the same path. Numbers are refused with an exception,
 * and reads treat the value as a string. The last test calls the validators directly, without a
 * field or record.
 */
#include "recordlib/field_date_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/tests/field_test_support.h"

using namespace KBT;
using KBT::testing_support::RecordingEngine;
using KBT::testing_support::U16;

namespace {

// The caller owns the new field. A type other than date or time gives a date-time field.
FieldBase* Make(E_FieldType type) {
  switch (type) {
    case E_FT_Date:
      return new Field_Date(u"D");
    case E_FT_Time:
      return new Field_Time(u"D");
    default:
      return new Field_DateTime(u"D");
  }
}

// One field named D behind one filler byte, in a record whose bytes start as
// 0xEE, with an engine that records the messages.
struct Placed {
  explicit Placed(E_FieldType type) : f(Make(type)) {
    f->SetOffset(1);
    f->SetEngine(&engine);
    rec = std::make_unique<Record>(1 + f->GetRawSize(), false);
    std::memset(rec->RawBuffer(), 0xEE, 1 + f->GetRawSize());
  }
  std::u16string Text() {
    AStringVal v = f->GetAsAString(rec->GetRecord());
    return v.isNull ? u"<null>" : U16(std::string(v.value.data, v.value.length).c_str());
  }
  // Takes the filler, the text and the null byte by length, because NULs among them would end a C
  // string early.
  std::string Bytes() {
    return std::string(reinterpret_cast<const char*>(RecordBytes(rec->GetRecord())),
                       1 + f->GetRawSize());
  }

  // Must outlive f, which keeps its address; members are destroyed in reverse order, so it stays
  // ahead of f.
  RecordingEngine engine;
  SmartPointerRefObj<FieldBase> f;
  std::unique_ptr<Record> rec;
};

std::u16string NotValid(const std::string& text, const char* type) {
  return U16(("D: \"" + text + "\" is not a valid " + type).c_str());
}

struct Case {
  E_FieldType type;
  const char* input;
  const char* stored;  // null: the field is null with the not-valid message
  const char* quoted;  // the message's text when it is not the input itself
};

// Century years are leap years only when divisible by 400: 2000 and 2400 pass, 1900 and 2100 fail.
// 1400-01-01 passes and the day before it does not. A time field takes the time behind a date,
// after a space or a T, but checks the date too, so month 13 fails. A date-time field refuses the
// T. It completes a bare date with 00:00:00 before checking, which is why the message for
// 2020-02-30 quotes the longer text. Fractions of a second are dropped.
TEST(DateTimeFields, TextIsValidatedAsTheTableSays) {
  const Case cases[] = {
      {E_FT_Date, "2020-02-29", "2020-02-29", nullptr},
      {E_FT_Date, "2000-02-29", "2000-02-29", nullptr},
      {E_FT_Date, "2400-02-29", "2400-02-29", nullptr},
      {E_FT_Date, "2021-02-28", "2021-02-28", nullptr},
      {E_FT_Date, "2020-12-31", "2020-12-31", nullptr},
      {E_FT_Date, "1400-01-01", "1400-01-01", nullptr},
      {E_FT_Date, "2019-02-29", nullptr, nullptr},
      {E_FT_Date, "1900-02-29", nullptr, nullptr},
      {E_FT_Date, "2100-02-29", nullptr, nullptr},
      {E_FT_Date, "2020-04-31", nullptr, nullptr},
      {E_FT_Date, "2020-11-31", nullptr, nullptr},
      {E_FT_Date, "2020-13-01", nullptr, nullptr},
      {E_FT_Date, "2020-00-10", nullptr, nullptr},
      {E_FT_Date, "2020-01-00", nullptr, nullptr},
      {E_FT_Date, "2020-01-32", nullptr, nullptr},
      {E_FT_Date, "1399-12-31", nullptr, nullptr},
      {E_FT_Date, "2020-1-1", nullptr, nullptr},
      {E_FT_Date, "2020/01/01", nullptr, nullptr},
      {E_FT_Date, "2020-01-0a", nullptr, nullptr},
      {E_FT_Date, "2020-01-01 12:34:56", "2020-01-01", nullptr},
      {E_FT_Date, "", nullptr, nullptr},
      {E_FT_Time, "23:59:59", "23:59:59", nullptr},
      {E_FT_Time, "00:00:00", "00:00:00", nullptr},
      {E_FT_Time, "24:00:00", nullptr, nullptr},
      {E_FT_Time, "12:60:00", nullptr, nullptr},
      {E_FT_Time, "12:00:60", nullptr, nullptr},
      {E_FT_Time, "12-00-00", nullptr, nullptr},
      {E_FT_Time, "1:00:00", nullptr, nullptr},
      {E_FT_Time, "2020-01-01 12:34:56", "12:34:56", nullptr},
      {E_FT_Time, "2020-01-01T12:34:56", "12:34:56", nullptr},
      {E_FT_Time, "12:34:56.789", "12:34:56", nullptr},
      {E_FT_Time, "2020-13-01 12:34:56", nullptr, nullptr},
      {E_FT_Time, "", nullptr, nullptr},
      {E_FT_DateTime, "2020-01-01", "2020-01-01 00:00:00", nullptr},
      {E_FT_DateTime, "2020-01-01 23:59:59", "2020-01-01 23:59:59", nullptr},
      {E_FT_DateTime, "2020-01-01T12:34:56", nullptr, nullptr},
      {E_FT_DateTime, "2020-01-01 12:34:56.5", "2020-01-01 12:34:56", nullptr},
      {E_FT_DateTime, "2020-01-01 24:00:00", nullptr, nullptr},
      {E_FT_DateTime, "2020-02-30", nullptr, "2020-02-30 00:00:00"},
      {E_FT_DateTime, "2020-01-01 1", nullptr, nullptr},
      {E_FT_DateTime, "", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Placed p(c.type);
    p.f->SetFromString(p.rec.get(), c.input, std::strlen(c.input));
    const std::string name(
        GetNameFromFieldType(c.type).c_str(),
        GetNameFromFieldType(c.type).c_str() + GetNameFromFieldType(c.type).Length());
    EXPECT_EQ(p.Text(), c.stored ? U16(c.stored) : u"<null>") << name << " " << c.input;
    std::vector<std::u16string> expected;
    // Valid input expects an empty list, so a message about text that was merely cut or completed
    // fails the case as well.
    if (!c.stored) expected.push_back(NotValid(c.quoted ? c.quoted : c.input, name.c_str()));
    EXPECT_EQ(p.engine.ConversionTexts(), expected) << name << " " << c.input;
  }
}

// The text is written even though it fails. The second text is shorter: its 8 characters and a NUL
// cover the first 9 bytes, so the final 1 of the earlier text stays in place ahead of the null
// byte.
TEST(DateTimeFields, FailedTextStaysBehindTheNullByte) {
  Placed p(E_FT_Date);
  p.f->SetFromString(p.rec.get(), "2020-13-01", 10);
  EXPECT_EQ(p.Bytes(), std::string("\xEE") + "2020-13-01" + "\x01");
  p.f->SetFromString(p.rec.get(), "2020-1-1", 8);
  // The literal is split because \01 would be read as one octal escape, and the length 3 keeps the
  // leading NUL in the string.
  EXPECT_EQ(p.Bytes(), std::string("\xEE") + "2020-1-1" +
                           std::string("\0"
                                       "1\x01",
                                       3));
}

TEST(DateTimeFields, NumbersAreRefusedWithoutTouchingTheRecord) {
  Placed p(E_FT_Date);
  p.f->SetFromString(p.rec.get(), "2020-01-01", 10);
  const std::string before = p.Bytes();
  struct Attempt {
    const char16_t* message;
    void (*run)(const FieldBase*, Record*);
  } attempts[] = {
      {u"Date/Time fields do not support Conversion from Bool",
       [](const FieldBase* f, Record* r) { f->SetFromBool(r, true); }},
      {u"Date/Time fields do not support Conversion from Int32",
       [](const FieldBase* f, Record* r) { f->SetFromInt32(r, 2020); }},
      {u"Date/Time fields do not support Conversion from Int64",
       [](const FieldBase* f, Record* r) { f->SetFromInt64(r, 2020); }},
      {u"Date/Time fields do not support Conversion from Double",
       [](const FieldBase* f, Record* r) { f->SetFromDouble(r, 2020.0); }},
  };
  for (const Attempt& a : attempts) {
    for (E_FieldType type : {E_FT_Date, E_FT_Time, E_FT_DateTime}) {
      Placed q(type);
      // This text suits all three types, so each starts from a non-null value; the date and time
      // fields keep their own part of it.
      q.f->SetFromString(q.rec.get(), "2020-01-01 00:00:00", 19);
      const std::string qBefore = q.Bytes();
      try {
        a.run(q.f.get(), q.rec.get());
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(std::u16string(e.GetMessage().c_str()), a.message);
      }
      // The exception must come before any write: filler, text and null byte are as they were.
      EXPECT_EQ(q.Bytes(), qBefore);
    }
  }
  EXPECT_EQ(p.Bytes(), before);
}

TEST(DateTimeFields, WideTextIsNarrowedFirst) {
  Placed p(E_FT_Date);
  // U+4E00 has no narrow form and becomes '?'. Two messages follow in order: the first quotes the
  // wide text as given, the second the narrowed text that failed as a date.
  p.f->SetFromString(p.rec.get(), u"2020-01-0\u4e00", 10);
  EXPECT_EQ(p.Text(), u"<null>");
  EXPECT_EQ(p.engine.ConversionTexts(),
            (std::vector<std::u16string>{
                u"D: \"2020-01-0\u4e00\" could not be fully converted from a WString to a String.",
                NotValid("2020-01-0?", "Date")}));

  // The narrow step of the object's own class runs: completion and time part.
  Placed dt(E_FT_DateTime);
  dt.f->SetFromString(dt.rec.get(), u"2020-01-01", 10);
  EXPECT_EQ(dt.Text(), u"2020-01-01 00:00:00");
  Placed t(E_FT_Time);
  // This overload takes no length, so the text has to end with a NUL.
  t.f->SetFromString(t.rec.get(), u"2020-01-01 08:09:10");
  EXPECT_EQ(t.Text(), u"08:09:10");
  Placed e(E_FT_Time);
  // Empty text is not a silent null: it is reported as not valid, with nothing between the quotes.
  e.f->SetFromString(e.rec.get(), u"", 0);
  EXPECT_EQ(e.Text(), u"<null>");
  EXPECT_EQ(e.engine.ConversionTexts(), (std::vector<std::u16string>{NotValid("", "Time")}));
  EXPECT_TRUE(dt.engine.ConversionTexts().empty());
  EXPECT_TRUE(t.engine.ConversionTexts().empty());
}

TEST(DateTimeFields, ReadsAreThoseOfAStringField) {
  Placed p(E_FT_Date);
  p.f->SetFromString(p.rec.get(), "2020-01-01", 10);
  // The number ends at the first hyphen, so the read succeeds with 2020 and reports that the rest
  // was lost.
  Int32Val year = p.f->GetAsInt32(p.rec->GetRecord());
  EXPECT_FALSE(year.isNull);
  EXPECT_EQ(year.value, 2020);
  EXPECT_EQ(p.engine.ConversionTexts(),
            (std::vector<std::u16string>{u"D: 2020-01-01 lost information in translation"}));
  WStringVal w = p.f->GetAsWString(p.rec->GetRecord());
  EXPECT_EQ(std::u16string(w.value.data, w.value.length), u"2020-01-01");
}

TEST(DateTimeFields, SizesAndCopies) {
  struct Shape {
    E_FieldType type;
    int size;
  } shapes[] = {{E_FT_Date, 10}, {E_FT_Time, 8}, {E_FT_DateTime, 19}};
  for (const Shape& s : shapes) {
    Placed p(s.type);
    EXPECT_EQ(p.f->GetSize(), s.size);
    // The extra byte is the null byte, which the size and the maximum byte count leave out.
    EXPECT_EQ(p.f->GetRawSize(), s.size + 1);
    EXPECT_EQ(p.f->GetMaxBytes(), s.size);
    EXPECT_EQ(p.f->GetScale(), -1);
    EXPECT_FALSE(p.f->IsVarData());
    p.f->SetSource(Tstr<WChar>(u"src"));
    SmartPointerRefObj<FieldBase> copy = p.f->Copy();
    EXPECT_EQ(copy->GetFieldType(), s.type);
    EXPECT_EQ(copy->GetSize(), s.size);
    EXPECT_EQ(copy->GetOffset(), 1);
    EXPECT_EQ(std::u16string(copy->GetSource().c_str()), u"src");
    // The engine is not carried over, so a copy reports to one only after SetEngine.
    EXPECT_FALSE(copy->HasEngine());
    // The copy validates as its class does.
    auto* base = dynamic_cast<Field_DateTime_Base*>(copy.get());
    ASSERT_NE(base, nullptr);
    // A bare date is valid for the date-time class as well, without being completed first.
    const char* good = s.type == E_FT_Time ? "12:00:00" : "2020-01-01";
    EXPECT_TRUE(
        base->Validate(AStringVal{false, {static_cast<uint32_t>(std::strlen(good)), good}}));
    // A value flagged null is not valid for any of the three types.
    EXPECT_FALSE(base->Validate(AStringVal{true, {0, nullptr}}));
  }
}

// The length must match exactly: 10 for a date, 8 for a time, 10 or 19 for a date-time. A good
// date given as 9 characters fails, and so does a good time given as 9, which takes in the NUL.
TEST(DateTimeFields, FreeValidators) {
  EXPECT_TRUE(ValidateDateTime("2020-01-01", 10));
  EXPECT_TRUE(ValidateDateTime("2020-01-01 00:00:00", 19));
  EXPECT_FALSE(ValidateDateTime("2020-01-01_00:00:00", 19));
  EXPECT_FALSE(ValidateDateTime("2020-01-01 00:00", 16));
  EXPECT_TRUE(ValidateDate("2020-02-29", 10));
  EXPECT_FALSE(ValidateDate("2020-02-29", 9));
  EXPECT_TRUE(ValidateTime("23:59:59", 8));
  EXPECT_FALSE(ValidateTime("23:59:59", 9));
  EXPECT_TRUE(TDateTimeValidate<WChar>::ValidateDate(u"2020-02-29", 10));
  // U+0661 is a decimal digit in Unicode but not one of 0 to 9, and the wide check refuses it
  // without narrowing the text.
  EXPECT_FALSE(TDateTimeValidate<WChar>::ValidateTime(u"23:5\u0661:59", 8));
}

}  // namespace
