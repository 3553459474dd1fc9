/*
 * Checks text helpers on exact output: message templates and the errors built on them, Latin-1
 * conversion, number formatting and parsing, a shared string type with a case-insensitive form,
 * and counted pointers. Copied strings share a block and separate on writing, so several tests
 * keep a second holder and check that it is left alone. Parsing reports through an end pointer and
 * an overflow flag besides its value.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "recordlib/error.h"
#include "recordlib/latin1.h"
#include "recordlib/message.h"
#include "recordlib/smart_pointer.h"
#include "recordlib/tests/comma_locale.h"
#include "recordlib/tstr.h"
#include "recordlib/wstring_nocase.h"

using namespace KBT;

namespace {

// Goes by Length instead of stopping at a NUL, so a wrong stored length makes the comparison fail.
std::u16string U(const Tstr<WChar>& s) {
  return std::u16string(s.c_str(), s.Length());
}

struct MsgCase {
  const char* name;
  const char16_t* message;
  const char16_t* a1;
  const char16_t* a2;
  const char16_t* expected;
};

// The template is scanned once: @@ gives one @, @1 takes the first argument, and an @ before 0, a
// letter or the end stays. Inserted text is not scanned again, so an argument "@2" comes out
// unchanged. A null argument yields the marker text.
TEST(MsgNoXL, FillsPlaceholdersAsTheTableSays) {
  const MsgCase cases[] = {
      {"both", u"@1: @2", u"Name", u"bad", u"Name: bad"},
      {"missing second", u"@1: @2", u"Name", nullptr, u"Name: <Missing Argument Text 2>"},
      {"double at", u"a@@b", nullptr, nullptr, u"a@b"},
      {"double at before digit", u"@@1", u"x", nullptr, u"@1"},
      {"at before zero", u"@0", u"x", nullptr, u"@0"},
      {"at before letter", u"@a", u"x", nullptr, u"@a"},
      {"at at end", u"end@", u"x", nullptr, u"end@"},
      {"digit five", u"@5", u"x", u"y", u"<Missing Argument Text 5>"},
      {"repeat and order", u"@2@1@2", u"a", u"b", u"bab"},
      {"argument not expanded", u"[@1]", u"@2", u"no", u"[@2]"},
      {"empty", u"", nullptr, nullptr, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(U(MSG_NoXL(c.message, c.a1, c.a2)), std::u16string(c.expected)) << c.name;
  }
  const char16_t* four = u"4";
  EXPECT_EQ(U(MSG_NoXL(u"@4@5", u"1", u"2", u"3", four)), u"4<Missing Argument Text 5>");
  EXPECT_EQ(U(MSG_NoXL("narrow @1", u"\u00e9")), u"narrow \u00e9");
}

// A literal is treated as a template, a Tstr as finished text. Expanding the latter again would
// turn "v@@" into "v@".
TEST(Error, MessageFromTemplateAndFromText) {
  EXPECT_EQ(U(Error(u"a@@b").GetMessage()), u"a@b");
  EXPECT_EQ(U(Error(u"x @1").GetMessage()), u"x <Missing Argument Text 1>");
  Tstr<WChar> built = MSG_NoXL(u"@1", u"v@@");
  EXPECT_EQ(U(Error(built).GetMessage()), u"v@@");
  Error e(u"copy");
  Error f(e);
  EXPECT_EQ(U(f.GetMessage()), u"copy");
}

// Narrow bytes map to the unit of the same number. The other way, units up to 0xFF survive and
// higher ones, such as U+0100, become '?'.
TEST(Latin1, ConversionsMapEveryUnit) {
  EXPECT_EQ(U(ConvertToWString("\xE9")), std::u16string(1, char16_t(0x00E9)));
  EXPECT_EQ(std::string(ConvertToAString(u"\u20AC").c_str()), "?");
  EXPECT_TRUE(ConvertToWString(nullptr).IsEmpty());
  EXPECT_TRUE(ConvertToAString(nullptr).IsEmpty());
  EXPECT_EQ(std::string(ConvertToAString(u"A\u00ff\u0100").c_str()), "A\xff?");
  // The counted form reads exactly n bytes.
  const char buf[3] = {'a', 'b', 'c'};  // no NUL
  EXPECT_EQ(U(ConvertToWString(buf, 2)), u"ab");
}

// Without a count of decimals the number is rounded to six, then loses trailing zeros and a bare
// point: 3.0 goes from "3.000000" to "3". Rounding leaves -0.0000001 as "-0". Given a count, the
// zeros stay.
TEST(Tstr, AssignNumbers) {
  struct {
    double v;
    const char* text;
  } cases[] = {{2.5, "2.5"},
               {3.0, "3"},
               {0.0000001, "0"},
               {-0.0000001, "-0"},
               {100.0, "100"},
               {-1.5, "-1.5"},
               {0.0, "0"},
               {1234567.1234567, "1234567.123457"},
               {1e20, "100000000000000000000"}};
  for (const auto& c : cases) {
    Tstr<char> s;
    s.Assign(c.v);
    EXPECT_STREQ(s.c_str(), c.text) << c.v;
    Tstr<WChar> w;
    w.Assign(c.v);
    EXPECT_EQ(std::string(ConvertToAString(w.c_str()).c_str()), c.text);
  }
  Tstr<char> d;
  d.Assign(2.0, 3);
  EXPECT_STREQ(d.c_str(), "2.000");
  Tstr<WChar> i(-42);
  EXPECT_EQ(U(i), u"-42");
  Tstr<WChar> ll(static_cast<long long>(-9223372036854775807LL - 1));
  EXPECT_EQ(U(ll), u"-9223372036854775808");
}

TEST(Tstr, NumbersIgnoreTheProcessLocale) {
  testing_support::CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma can be built here";
  char probe[16];
  // Without this probe, an inactive locale would let the checks below pass and prove nothing.
  std::snprintf(probe, sizeof probe, "%.1f", 2.5);
  ASSERT_STREQ(probe, "2,5");  // the locale really is in force
  Tstr<char> s;
  s.Assign(2.5);
  EXPECT_STREQ(s.c_str(), "2.5");
  Tstr<char> fixed;
  fixed.Assign(0.125, 3);
  EXPECT_STREQ(fixed.c_str(), "0.125");
  // Parsing by the locale would stop at the point and return 2.
  EXPECT_EQ(ParseDouble("2.5", nullptr, nullptr), 2.5);
  EXPECT_EQ(ParseDouble(u"-0.75e1", nullptr, nullptr), -7.5);
}

TEST(Tstr, AppendSharingAndSelfAppend) {
  Tstr<WChar> x(u"x");
  const WChar abc[] = {u'a', u'b', 0};
  x.Append(abc, 3);
  EXPECT_EQ(U(x), u"xab");
  EXPECT_EQ(x.Length(), 3u);

  Tstr<WChar> src(u"old");
  Tstr<WChar> copy(src);
  EXPECT_EQ(copy.BlockId(), src.BlockId());
  // Both strings share one block here, so src needs its own before the append writes.
  src.Append(u"er", 2);
  EXPECT_EQ(U(copy), u"old");
  EXPECT_EQ(U(src), u"older");

  Tstr<WChar> shared(u"keep");
  Tstr<WChar> other(shared);
  other = u"";
  EXPECT_EQ(U(shared), u"keep");
  EXPECT_TRUE(other.IsEmpty());

  // Appending a text to itself, across several growths.
  Tstr<char> self("ab");
  for (int i = 0; i < 6; ++i) self += self;
  EXPECT_EQ(self.Length(), 128u);
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += "ab";
  EXPECT_EQ(std::string(self.c_str()), expected);
  Tstr<char> inner("hello");
  inner.Append(inner.c_str() + 1, 3);  // source inside the block that grows
  EXPECT_STREQ(inner.c_str(), "helloell");
}

TEST(Tstr, PrependReserveLockTrim) {
  Tstr<WChar> t(u"world");
  t.Prepend(u"hello ", 6);
  EXPECT_EQ(U(t), u"hello world");
  t.Prepend(nullptr, 3);
  EXPECT_EQ(U(t), u"hello world");

  Tstr<WChar> e;
  e.Reserve(0);
  EXPECT_EQ(e.BlockId(), nullptr);

  Tstr<WChar> l(u"abcdef");
  Tstr<WChar> share(l);
  // The block is shared with the other string, so Lock must hand out a separate one; Unlock(3)
  // then cuts the text to three units.
  WChar* p = l.Lock(3);
  EXPECT_EQ(std::u16string(p, 3), u"abc");
  p[0] = u'X';
  l.Unlock(3);
  EXPECT_EQ(U(l), u"Xbc");
  EXPECT_EQ(U(share), u"abcdef");
  p = l.Lock(10);
  p[4] = 0;  // the fourth unit and beyond were zero-filled
  // The length becomes 3, not 10: zeros at the end of the locked range do not count, while a NUL
  // followed by text, as in the cases below, does.
  l.Unlock(10);
  EXPECT_EQ(U(l), u"Xbc");

  Tstr<WChar> w(u" \t\u00a0 mid dle \r\n");
  w.Trim();
  EXPECT_EQ(U(w), u"mid dle");
  Tstr<WChar> blank(u"   ");
  blank.Trim();
  EXPECT_TRUE(blank.IsEmpty());

  // Trim keeps the text up to its first NUL, then trims the end of that.
  struct {
    const char16_t* units;  // five units, one of them NUL
    const char16_t* trimmed;
  } nulCases[] = {{u" a\0b ", u"a"}, {u"a \0b ", u"a"}, {u"ab \0c", u"ab"}};
  for (const auto& c : nulCases) {
    Tstr<WChar> n;
    // Filled through Lock because text given as a bare pointer would end at its first NUL.
    WChar* q = n.Lock(5);
    std::memcpy(q, c.units, 5 * sizeof(WChar));
    n.Unlock(5);
    ASSERT_EQ(n.Length(), 5u);
    n.Trim();
    EXPECT_EQ(U(n), c.trimmed);
  }
}

// Null compares as empty text. Units count as unsigned: 0xFF against 'a' gives 158, where a signed
// char would make it -1 and reverse the order.
TEST(Tstr, CompareIsSignedAndExact) {
  EXPECT_EQ(Tstr<WChar>::Compare(nullptr, u""), 0);
  EXPECT_EQ(Tstr<WChar>::Compare(nullptr, u"a"), -1);
  EXPECT_EQ(Tstr<WChar>::Compare(u"a", nullptr), 1);
  EXPECT_EQ(Tstr<WChar>::Compare(u"abc", u"abc"), 0);
  EXPECT_LT(Tstr<WChar>::Compare(u"a", u"\uFFFF"), 0);
  EXPECT_GT(Tstr<WChar>::Compare(u"\uFFFF", u"a"), 0);
  EXPECT_LT(Tstr<WChar>::Compare(u"ab", u"abc"), 0);
  EXPECT_NE(Tstr<WChar>::Compare(u"A", u"a"), 0);
  // Narrow units are zero-extended too: 0xFF orders after every ASCII unit.
  EXPECT_EQ(Tstr<char>::Compare("\xFF", "a"), 0xFF - 'a');
  EXPECT_EQ(Tstr<char>::Compare("a", "\xE9"), 'a' - 0xE9);
}

// Texts that compare equal need equal hashes, or a hashed lookup would miss them. Ignoring case,
// "name" is a prefix of "Name2" and sorts first, though 'n' comes after 'N' by value.
TEST(WStringNoCase, CaseInsensitiveAndShorterFirst) {
  EXPECT_EQ(WStringNoCase(u"Field_A"), WStringNoCase(u"fIELD_a"));
  EXPECT_LT(WStringNoCase(u"name"), WStringNoCase(u"Name2"));
  EXPECT_EQ(WStringNoCase(u"\u00c9t\u00e9"), WStringNoCase(u"\u00e9T\u00c9"));
  EXPECT_EQ(WStringNoCase(u"ABC").Hash(), WStringNoCase(u"abc").Hash());
  Tstr<WChar> plain(u"shared");
  WStringNoCase n(plain);
  EXPECT_EQ(n.BlockId(), plain.BlockId());
}

// Input out of range is clamped and flagged, but its digits are still consumed: -99999999999 uses
// 12 characters. Without a number the end pointer stays at the start, which tells "x" from a real
// 0. The literals are split after \xA0 and \x85 because the hex escape would otherwise take in the
// 5.
TEST(Parse, Long32ClampsAndReports) {
  struct {
    const char* text;
    int32_t value;
    bool overflow;
    size_t used;
  } cases[] = {{"  42x", 42, false, 4},
               {"-2147483648", INT32_MIN, false, 11},
               {"2147483648", INT32_MAX, true, 10},
               {"-99999999999", INT32_MIN, true, 12},
               {"+7", 7, false, 2},
               {"x", 0, false, 0},
               // Narrow text parses as in the "C" locale: only ASCII white space.
               {"\xA0"
                "5",
                0, false, 0},
               {"\x85"
                "5",
                0, false, 0},
               {"\t\n\v\f\r 5", 5, false, 7}};
  for (const auto& c : cases) {
    const char* end = nullptr;
    bool ov = false;
    EXPECT_EQ(ParseLong32(c.text, &end, &ov), c.value) << c.text;
    EXPECT_EQ(ov, c.overflow) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
  }
  const WChar* wend = nullptr;
  bool ov = false;
  EXPECT_EQ(ParseLong64(u"9223372036854775808", &wend, &ov), INT64_MAX);
  EXPECT_TRUE(ov);
  EXPECT_DOUBLE_EQ(ParseDouble(u" -1.5e2z", &wend, &ov), -150.0);
  EXPECT_EQ(*wend, u'z');
}

// Counts destructions in an int outside the object, which can still be read once the object is
// gone.
struct Counted : SmartPointerRefObj_Base {
  explicit Counted(int* deaths) : deaths_(deaths) {}
  virtual ~Counted() { ++*deaths_; }
  int* deaths_;
};

TEST(SmartPointer, CountsAndSelfAssignment) {
  int deaths = 0;
  {
    SmartPointerRefObj<Counted> a(new Counted(&deaths));
    EXPECT_EQ(a->RefCount(), 1);
    SmartPointerRefObj<Counted> b(a);
    EXPECT_EQ(a->RefCount(), 2);
    // Both assignments hand over the object already held, so the count must end at 2 again.
    b = a.get();
    a = a;
    EXPECT_EQ(a->RefCount(), 2);
  }
  EXPECT_EQ(deaths, 1);

  int plain_deaths = 0;
  // Unlike Counted it has no count of its own, so sharing has to be tracked outside the object.
  struct Plain {
    int* d;
    ~Plain() { ++*d; }
  };
  {
    SmartPointer<Plain> p;
    Plain* raw = new Plain{&plain_deaths};
    p = raw;
    p = raw;  // holding the same object again must not delete it
    EXPECT_EQ(plain_deaths, 0);
    SmartPointer<Plain> q(p);
    // q still holds the object, so it must survive until the scope ends.
    p = nullptr;
    EXPECT_EQ(plain_deaths, 0);
  }
  EXPECT_EQ(plain_deaths, 1);
}

}  // namespace
