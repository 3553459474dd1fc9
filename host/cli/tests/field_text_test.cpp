/*
 * Checks how text becomes the value of a Float or Double field and back. Most tests are tables of
 * NumberCase rows handed to ExpectNumbers, which stores each text through SetFieldFromText in a
 * one-field record and compares the value read back, or the start of the refusal. The rows crowd
 * the edges where rounding decides between a finite value, infinity, a denormal and a signed zero.
 * One test writes values out and reads them in again, and another repeats some rows under a comma
 * locale.
 */
#include "host/cli/field_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "cli_test_support.h"
#include "recordlib/record_info.h"

namespace {

using cli_test::ScratchFolder;

// A number's text read into a Float or Double field: the value stored, or
// why the text was refused.
struct NumberCase {
  const char* text;
  bool taken;
  double value;     // when taken; compared bit for bit (a zero's sign too)
  // Matched as a prefix, so an empty string here would accept every refusal. A refused row has to
  // name its reason.
  const char* why;  // when refused: the reason's start
  const char* about;
};

// The float limits are held as doubles because results are read back with GetAsDouble. Widening a
// float to a double is exact, so nothing is lost in the comparison.
constexpr double kFloatMax = std::numeric_limits<float>::max();
constexpr double kFloatDenormMin = std::numeric_limits<float>::denorm_min();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Hexadecimal floating text is exact, so two finite doubles give the same string only when they
// are the same value. It keeps the sign of a zero too, and a failed comparison prints both values
// without decimal rounding.
std::string Describe(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

// Runs each row against one record with a single field "v" of the given type. Its checks are all
// non-fatal, so a failing row does not hide the ones after it.
void ExpectNumbers(KBT::E_FieldType type, const NumberCase* cases, size_t n) {
  KBT::RecordInfo layout;
  layout.AddField(KBT::WStringNoCase(u"v"), type);
  const KBT::FieldBase& field = *layout.GetField(0);
  KBT::SmartPointerRefObj<KBT::Record> record = layout.CreateRecord();
  for (size_t i = 0; i < n; ++i) {
    const NumberCase& c = cases[i];
    std::string why;
    // The record is shared by all rows, so the last row's value has to go first. Starting from
    // null also means that a text reported as taken but never stored shows up as null below.
    record->Reset();
    field.SetNull(record.get());
    bool taken = VorlentCli::SetFieldFromText(field, record.get(), c.text, why);
    EXPECT_EQ(taken, c.taken) << c.about << ": " << c.text << " " << why;
    // TextIsOfType has to give the same verdict as SetFieldFromText for every row, out of range
    // texts included.
    EXPECT_EQ(VorlentCli::TextIsOfType(type, c.text), c.taken) << c.about << ": " << c.text;
    if (!c.taken) {
      EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.about << ": " << why;
      continue;
    }
    // A Float comes back widened, so a row must expect the rounded float and not the decimal:
    // "0.1" expects static_cast<double>(0.1f), as plain 0.1 is a different double.
    KBT::DoubleVal v = field.GetAsDouble(record->GetRecord());
    if (v.isNull) {
      ADD_FAILURE() << c.about << ": null";
      continue;
    }
    // A NaN equals nothing, itself included, and its sign or payload may differ in print, so only
    // its being a NaN is checked.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(v.value)) << c.about;
    } else {
      EXPECT_EQ(Describe(v.value), Describe(c.value)) << c.about << ": " << c.text;
      EXPECT_EQ(std::signbit(v.value), std::signbit(c.value)) << c.about;
    }
  }
}

// A Float takes every text whose value rounds to a finite float: up to (not
// including) the midpoint 2^128 - 2^103 between the largest float and 2^128.
TEST(FieldText, AFloatTakesEveryTextThatRoundsToAFiniteFloat) {
  // The two long texts around the midpoint differ by 0.1, while doubles of that size lie 2^75
  // apart. Parsing to double and then narrowing would therefore make them equal, and the first
  // would be refused. The midpoint itself is a tie, and ties go to the even neighbour, here 2^128,
  // which is no finite float.
  const NumberCase cases[] = {
      {"3.4028235e38", true, kFloatMax, "", "the largest float as it is usually written"},
      {"3.4028235e+38", true, kFloatMax, "", "as the writer writes it"},
      {"3.40282346638528859811704183484516925440e38", true, kFloatMax, "", "its exact value"},
      {"340282356779733661637539395458142568447.9", true, kFloatMax, "",
       "just below the midpoint (a double would round it to the midpoint, then to infinity)"},
      {"340282356779733661637539395458142568448", false, 0, "is out of the range of Float",
       "the midpoint rounds to infinity"},
      {"3.4028236e38", false, 0, "is out of the range of Float", "the next text up"},
      {"-3.4028235e38", true, -kFloatMax, "", "the least float"},
      {"-3.5e38", false, 0, "is out of the range of Float", "below the least float"},
      {"1e400", false, 0, "is out of the range of Float", "beyond the double range too"},
      {"1.17549435e-38", true, std::numeric_limits<float>::min(), "", "the least normal float"},
      {"1e-45", true, kFloatDenormMin, "", "rounds to the least denormal"},
      {"7.0064923216240862e-46", true, kFloatDenormMin, "", "just above half the least denormal"},
      {"7e-46", true, 0.0, "", "below half the least denormal: zero"},
      {"-1e-50", true, -0.0, "", "a negative that rounds to zero keeps its sign"},
      {"1e-400", true, 0.0, "", "below the double range too"},
      {"0.1", true, static_cast<double>(0.1f), "", "rounded to the nearest float once"},
      {"+2.5", true, 2.5, "", "a plus sign"},
      {"inf", true, kInf, "", "an infinity written as one"},
      {"-inf", true, -kInf, "", "a negative one"},
      {"nan", true, std::nan(""), "", "not a number, written so"},
      {"0x1p3", false, 0, "is not a number for Float", "hexadecimal"},
      {" 1", false, 0, "is not a number for Float", "a blank"},
      {"1e", false, 0, "is not a number for Float", "an exponent without digits"},
      {"++1", false, 0, "is not a number for Float", "two signs"},
      {"1,5", false, 0, "is not a number for Float", "a decimal comma"},
  };
  ExpectNumbers(KBT::E_FT_Float, cases, sizeof cases / sizeof cases[0]);
}

// The two ends differ: a text too large is refused, while one too small is taken as a zero with
// its sign. So "-1e400" fails but "-1e-400" stores -0.0.
TEST(FieldText, ADoubleTakesEveryTextThatRoundsToAFiniteDouble) {
  const NumberCase cases[] = {
      {"1.7976931348623157e308", true, std::numeric_limits<double>::max(), "", "the largest"},
      {"1.8e308", false, 0, "is out of the range of Double", "beyond it"},
      {"-1e400", false, 0, "is out of the range of Double", "far below the least"},
      {"4.9e-324", true, std::numeric_limits<double>::denorm_min(), "", "the least denormal"},
      {"1e-400", true, 0.0, "", "rounds to zero"},
      {"-1e-400", true, -0.0, "", "rounds to a negative zero"},
      {"abc", false, 0, "is not a number for Double", "text"},
  };
  ExpectNumbers(KBT::E_FT_Double, cases, sizeof cases / sizeof cases[0]);
}

// The largest float is written so that it reads back.
TEST(FieldText, TheLargestFloatReadsBackAsWritten) {
  KBT::RecordInfo layout;
  layout.AddField(KBT::WStringNoCase(u"v"), KBT::E_FT_Float);
  const KBT::FieldBase& field = *layout.GetField(0);
  KBT::SmartPointerRefObj<KBT::Record> record = layout.CreateRecord();
  for (double v : {kFloatMax, -kFloatMax, kFloatDenormMin}) {
    field.SetFromDouble(record.get(), v);
    std::string text, why;
    // The text is appended, so the string is declared inside the loop to start empty for each
    // value.
    ASSERT_TRUE(VorlentCli::AppendFieldText(field, record->GetRecord(), text));
    // Clears the value set above, so the final comparison can only pass with what was read from
    // the text.
    field.SetNull(record.get());
    ASSERT_TRUE(VorlentCli::SetFieldFromText(field, record.get(), text, why)) << text << " " << why;
    EXPECT_EQ(field.GetAsDouble(record->GetRecord()).value, v) << text;
  }
}

// The number texts read the same under a locale whose decimal mark is a comma,
// where the C library's own parse would stop at the point.
TEST(FieldText, NumbersReadTheSameWhateverTheLocale) {
  ScratchFolder dir;
  // The locale is compiled into the scratch folder, so the test does not depend on which locales
  // the system has installed. When localedef is absent or fails, the test is skipped.
  std::string build = "localedef -i de_DE -f UTF-8 " + dir.File("de_DE.UTF-8") + " >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) GTEST_SKIP() << "no German locale can be built here";
  // Must come before setlocale, which looks in this folder for the compiled locale.
  setenv("LOCPATH", dir.Path().c_str(), 1);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "the locale cannot be set";
  const NumberCase floats[] = {
      {"1.5", true, 1.5, "", "a decimal point"},
      {"1.5e400", false, 0, "is out of the range of Float", "too large, a point before it"},
      {"-1.5e-400", true, -0.0, "", "too small, a point before it"},
      {"1,5", false, 0, "is not a number for Float", "the locale's decimal comma"},
  };
  // Describe follows the locale as well and prints 1.5 as 0x1,8p+0, but it does so for both sides,
  // so the comparison still holds.
  ExpectNumbers(KBT::E_FT_Float, floats, sizeof floats / sizeof floats[0]);
  const NumberCase doubles[] = {
      {"1.5e400", false, 0, "is out of the range of Double", "too large, a point before it"},
      {"2.5e-400", true, 0.0, "", "too small, a point before it"},
  };
  ExpectNumbers(KBT::E_FT_Double, doubles, sizeof doubles / sizeof doubles[0]);
  // The locale belongs to the whole process, so it is put back for the tests that run after this
  // one.
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
}

}  // namespace
