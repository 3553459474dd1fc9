// UTF-8 conversions, compared with ICU's substituting converters as the
// reference for every valid and invalid input.
#include "recordlib/utf8_text.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <random>
#include <string>
#include <vector>

#include "recordlib/tests/utf8_reference.h"

namespace {

using namespace KBT;

// Decodes with ICU in one pass, substituting U+FFFD for bad input. One unit per byte is room
// enough: four bytes make at most two units and a bad byte at most one U+FFFD. The extra unit
// leaves space for a terminating NUL.
std::u16string IcuFromUtf8(const std::string& s) {
  if (s.empty()) return {};
  std::vector<UChar> buf(s.size() + 1);
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(buf.data(), static_cast<int32_t>(buf.size()), &written, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and so compile only in
  // void functions.
  EXPECT_FALSE(U_FAILURE(status));
  return std::u16string(reinterpret_cast<const char16_t*>(buf.data()), written);
}

// Three bytes per unit is the worst case: a unit up to U+FFFF takes at most three, a surrogate
// pair takes four for two units, and a lone surrogate becomes U+FFFD, which is EF BF BD.
std::string IcuToUtf8(const std::u16string& t) {
  if (t.empty()) return {};
  std::vector<char> buf(t.size() * 3 + 1);
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(buf.data(), static_cast<int32_t>(buf.size()), &written,
                     reinterpret_cast<const UChar*>(t.data()), static_cast<int32_t>(t.size()),
                     0xFFFD, nullptr, &status);
  EXPECT_FALSE(U_FAILURE(status));
  return std::string(buf.data(), written);
}

// Leaves the template argument at its default, the U+FFFD treatment of bad input, so results can
// be compared with IcuFromUtf8.
std::u16string Decode(const std::string& s) {
  std::u16string out;
  AppendUtf8AsUtf16(out, s.data(), s.size());
  return out;
}

std::string Encode(const std::u16string& t) {
  std::string out;
  AppendUtf16AsUtf8(out, t.data(), t.size());
  return out;
}

// Names kLatin1 explicitly. The bytes E6 97 come out here as the two units U+00E6 U+0097, where
// Decode gives a single U+FFFD.
std::u16string DecodeLatin1Reading(const std::string& s) {
  std::u16string out;
  AppendUtf8AsUtf16<BadUnits::kLatin1>(out, s.data(), s.size());
  return out;
}

std::string EncodeLatin1Reading(const std::u16string& t) {
  std::string out;
  AppendUtf16AsUtf8<BadUnits::kLatin1>(out, t.data(), t.size());
  return out;
}

std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable must be unsigned: with a signed char, C3 would be negative and c >> 4 would
  // index in front of digits.
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// Valid forms of every length, and every kind of broken sequence: each
// maximal part that cannot be completed is one U+FFFD.
TEST(Utf8Text, DecodesLikeTheReferenceConverter) {
  // The ASCII runs of 7, 8 and 9 characters put a two-byte sequence across, at and just past an
  // eight-byte boundary. Literals are split where digits follow an escape, since \x takes in every
  // hex digit after it. The case with an embedded NUL needs its explicit length.
  const std::vector<std::string> cases = {
      "",
      "plain ascii text",
      std::string("a\0b", 3),
      "caf\xC3\xA9",
      "\xE2\x82\xAC 100",
      "\xF0\x9F\x98\x80",
      "\xF4\x8F\xBF\xBF",
      "\x80",
      "\xBF\x80x",
      "\xC0\x80",
      "\xC1\xBF",
      "\xC2",
      "\xC2x",
      "\xE0\x80\x80",
      "\xE0\xA0",
      "\xE0\xA0x",
      "\xE0\x9F\xBF",
      "\xED\x9F\xBF",
      "\xED\xA0\x80",
      "\xED\xBF\xBF",
      "\xEF\xBF\xBF",
      "\xF0\x80\x80\x80",
      "\xF0\x8F\xBF\xBF",
      "\xF0\x90\x80",
      "\xF0\x9F\x98",
      "\xF0\x9F\x98x",
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80\x80",
      "\xFE\xFF",
      "\xC3\xA9\xC3",
      "1234567\xC3\xA9",
      "12345678\xC3\xA9",
      "123456789\xC3\xA9",
      "\xC3\xA9"
      "12345678",
      "1234567\xE2\x82\xAC"
      "12345678abc",
      "12345678abcdefgh\xF0\x9F\x98\x80",
  };
  for (const std::string& c : cases) EXPECT_EQ(Decode(c), IcuFromUtf8(c)) << Hex(c);
}

// Random bytes, drawn mostly from the bytes where sequences start, continue
// or break, with ASCII runs of all lengths between them.
std::string RandomBytes(std::mt19937& random) {
  // 8F/90 and 9F/A0 are the limits of the second byte: F0 needs at least 90, F4 at most 8F, E0 at
  // least A0 and ED at most 9F. C0, C1, F5, F8 and FF start no well-formed sequence.
  static const uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                        0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                        0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFF};
  std::string s;
  // n is where drawing stops, not the final length: with n = 39, a run of 17 added at size 38
  // gives 55 bytes. An empty run adds nothing and the loop draws again.
  const size_t n = random() % 40;
  while (s.size() < n) {
    if (random() % 3 == 0)
      s.append(random() % 18, 'a');
    else
      s += static_cast<char>(interesting[random() % sizeof interesting]);
  }
  return s;
}

// Random UTF-16 units, drawn mostly from the edges of the encoded lengths and
// the surrogates, with ASCII runs between them.
std::u16string RandomUnits(std::mt19937& random) {
  // High and low surrogates are drawn independently, so lone ones, reversed ones and true pairs
  // all can occur; D800 followed by DC00 is U+10000.
  static const char16_t interesting[] = {0x0000, 0x0041, 0x007F, 0x0080, 0x00FF, 0x07FF, 0x0800,
                                         0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF};
  std::u16string t;
  const size_t n = random() % 30;
  while (t.size() < n) {
    if (random() % 3 == 0)
      t.append(random() % 10, u'z');
    else
      t += interesting[random() % (sizeof interesting / sizeof interesting[0])];
  }
  return t;
}

TEST(Utf8Text, DecodesRandomBytesLikeTheReferenceConverter) {
  // The fixed seed makes a failure repeatable. ASSERT ends the test at the first mismatch, so one
  // defect does not report thousands of rounds.
  std::mt19937 random(20261230);
  for (int round = 0; round < 20000; ++round) {
    const std::string s = RandomBytes(random);
    ASSERT_EQ(Decode(s), IcuFromUtf8(s)) << Hex(s);
  }
}

TEST(Utf8Text, EncodesLikeTheReferenceConverter) {
  const std::vector<std::u16string> cases = {
      u"",
      u"plain",
      std::u16string(u"a\0b", 3),
      u"\u00E9\u07FF\u0800\uFFFF",
      u"\U0001F600",
      std::u16string(1, u'\xD800'),
      std::u16string(1, u'\xDC00'),
      std::u16string(u"a\xD83D", 2),
      std::u16string(u"\xDE00\xD83D", 2),
      std::u16string(u"\xD83D\xD83D\xDE00", 3),
      u"abc\u00E9",
      u"abcd\u00E9",
      u"abcde\u00E9xyzw",
  };
  for (const std::u16string& c : cases) EXPECT_EQ(Encode(c), IcuToUtf8(c));

  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    const std::u16string t = RandomUnits(random);
    ASSERT_EQ(Encode(t), IcuToUtf8(t));
  }
}

// Latin-1 bytes are code points; and UTF-8 that comes one byte per unit is
// narrowed to Latin-1 ('?' above 0xFF) before it is decoded.
TEST(Utf8Text, Latin1AndByteUnitFormsMatchTheirTwoStepReference) {
  std::mt19937 random(11);
  for (int round = 0; round < 5000; ++round) {
    std::string latin1;
    std::u16string units;
    const size_t n = random() % 25;
    for (size_t i = 0; i < n; ++i) {
      // Two draws in three range up to 0x1FF, so units above 0xFF are common. A unit 0x1E9 must
      // count as '?', which tells narrowing with substitution from merely cutting off the high
      // byte, which would give E9.
      const unsigned v = random() % 3 == 0 ? random() % 0x80 : random() % 0x200;
      units += static_cast<char16_t>(v);
      latin1 += static_cast<char>(v > 0xFF ? '?' : v);
    }
    std::u16string widened(latin1.begin(), latin1.end());
    // Where char is signed, widening turns E9 into 0xFFE9; the cast brings it back to 0x00E9.
    for (char16_t& u : widened) u = static_cast<unsigned char>(u);

    std::string utf8;
    AppendLatin1AsUtf8(utf8, latin1.data(), latin1.size());
    ASSERT_EQ(utf8, IcuToUtf8(widened));

    std::u16string decoded;
    AppendUtf8UnitsAsUtf16(decoded, units.data(), units.size());
    // latin1 is the narrowed form of units, so ICU decodes what the one-step function should have
    // seen: units C3 A9 give U+00E9, while C3 0x1A9 gives U+FFFD and '?'.
    ASSERT_EQ(decoded, IcuFromUtf8(latin1)) << Hex(latin1);
  }
}

// The Latin-1 reading keeps every byte that is not UTF-8 as the unit of its
// value and writes an unpaired surrogate as '?'; well-formed text is decoded
// and encoded as under U+FFFD.
TEST(Utf8Text, Latin1ReadingOfBadInput) {
  struct Decoding {
    std::string bytes;
    std::u16string text;
    const char* why;
  } decodings[] = {
      {"plain", u"plain", "ASCII"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3), "a NUL"},
      {"caf\xC3\xA9", u"caf\u00E9", "two bytes"},
      {"\xE6\x97\xA5", u"\u65E5", "three bytes"},
      {"\xF0\x9F\x98\x80", u"\U0001F600", "four bytes: a surrogate pair"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", "the last code point"},
      {"caf\xE9!", u"caf\u00E9!", "a Latin-1 byte"},
      {"\xC3", u"\u00C3", "a sequence cut short"},
      {"\xE6\x97", u"\u00E6\u0097", "three bytes cut short"},
      {"\xF0\x9F\x98x", u"\u00F0\u009F\u0098x", "four bytes broken by ASCII"},
      {"\xE4\xC3\xA9", u"\u00E4\u00E9", "a lead byte before a whole sequence"},
      {"\xC0\xAF", u"\u00C0\u00AF", "overlong, two bytes"},
      {"\xE0\x80\x80", u"\u00E0\u0080\u0080", "overlong, three bytes"},
      {"\xED\xA0\x80", u"\u00ED\u00A0\u0080", "a surrogate's encoding"},
      {"\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080", "beyond U+10FFFF"},
      {"\x80\xBF", u"\u0080\u00BF", "stray continuation bytes"},
      {"a\xFF\xFE"
       "b",
       u"a\u00FF\u00FEb", "bytes that never start a sequence"},
      {"12345678\xFF"
       "12345678",
       u"12345678\u00FF"
       u"12345678",
       "between ASCII blocks"},
  };
  // Each row is checked against its literal and against the reference, so the table also vouches
  // for the reference that the random test relies on. For E4 C3 A9, E4 fails alone and reading
  // resumes at C3, giving U+00E4 U+00E9.
  for (const Decoding& c : decodings) {
    EXPECT_EQ(DecodeLatin1Reading(c.bytes), c.text) << c.why;
    EXPECT_EQ(DecodeLatin1Reading(c.bytes),
              Utf8Reference::Latin1ReadingFromUtf8(c.bytes.data(), c.bytes.size()))
        << c.why;
  }

  struct Encoding {
    std::u16string text;
    std::string bytes;
    const char* why;
  } encodings[] = {
      {u"gr\u00F6\u00DFe",
       "gr\xC3\xB6\xC3\x9F"
       "e",
       "two bytes"},
      {u"\u20AC\uFFFF", "\xE2\x82\xAC\xEF\xBF\xBF", "three bytes"},
      {u"\U0001F600", "\xF0\x9F\x98\x80", "a surrogate pair"},
      {std::u16string(1, u'\xD800'), "?", "a lone high surrogate"},
      {std::u16string(1, u'\xDC00'), "?", "a lone low surrogate"},
      {std::u16string(u"a\xD83D", 2), "a?", "a high surrogate at the end"},
      {std::u16string(u"\xDE00\xD83D", 2), "??", "a pair the wrong way round"},
      {std::u16string(u"\xD83D\xD83D\xDE00", 3), "?\xF0\x9F\x98\x80", "two highs, one low"},
      {std::u16string(u"abcd\xDFFFxyzw", 9), "abcd?xyzw", "between ASCII blocks"},
  };
  // In D83D D83D DE00 the first high surrogate has no low one after it and becomes '?'; the second
  // pairs with DE00 to give F0 9F 98 80.
  for (const Encoding& c : encodings) {
    EXPECT_EQ(EncodeLatin1Reading(c.text), c.bytes) << c.why;
    EXPECT_EQ(EncodeLatin1Reading(c.text),
              Utf8Reference::Latin1ReadingToUtf8(c.text.data(), c.text.size()))
        << c.why;
  }
}

// Random bytes and units against the reading one code point at a time.
TEST(Utf8Text, Latin1ReadingOfRandomInputMatchesItsReference) {
  // Both generators draw from one stream, so changing how many numbers either takes changes all
  // later inputs.
  std::mt19937 random(20240611);
  for (int round = 0; round < 20000; ++round) {
    const std::string s = RandomBytes(random);
    ASSERT_EQ(DecodeLatin1Reading(s), Utf8Reference::Latin1ReadingFromUtf8(s.data(), s.size()))
        << Hex(s);
    const std::u16string t = RandomUnits(random);
    ASSERT_EQ(EncodeLatin1Reading(t), Utf8Reference::Latin1ReadingToUtf8(t.data(), t.size()));
  }
}

// Appending keeps what the buffer held, and a buffer that has room takes the
// next value without growing.
TEST(Utf8Text, AppendsBehindAndReusesTheBuffer) {
  std::string bytes = "x";
  AppendUtf16AsUtf8(bytes, u"\u00E9", 1);
  EXPECT_EQ(bytes, "x\xC3\xA9");
  std::u16string units = u"y";
  AppendUtf8AsUtf16(units, "\xE2\x82\xAC", 3);
  EXPECT_EQ(units, u"y\u20AC");

  bytes.clear();
  bytes.reserve(64);
  // Taken after reserve, which may itself move the buffer. Ten units need at most 30 bytes, so 64
  // suffice even for an appender that makes room for the worst case.
  const char* before = bytes.data();
  AppendUtf16AsUtf8(bytes, u"0123456789", 10);
  EXPECT_EQ(bytes.data(), before);
}

// The whole-text forms; Utf8ToWide ends a text whose last unit is NUL at its
// first NUL, as the text type stores it.
TEST(Utf8Text, WholeTextForms) {
  EXPECT_EQ(WideToUtf8(u"d\u00E9j\u00E0", 4), "d\xC3\xA9j\xC3\xA0");
  // A null text gives an empty result even with a nonzero length.
  EXPECT_EQ(WideToUtf8(nullptr, 3), "");
  const Tstr<WChar> t = Utf8ToWide("\xC3\xA9t\xC3\xA9", 6);
  EXPECT_EQ(std::u16string(t.c_str(), t.Length()), u"\u00E9t\u00E9");
  // The last unit is 'b', so the inner NUL stays and the length is 3. In the next line the last
  // unit is NUL, so the text is cut at the first NUL, leaving 1.
  EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3).data(), 3).Length(), 3u);
  EXPECT_EQ(Utf8ToWide(std::string("a\0b\0", 4).data(), 4).Length(), 1u);
}

}  // namespace
