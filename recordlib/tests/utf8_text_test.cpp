// UTF-8 conversions, compared with ICU's substituting converters as the
// reference for every valid and invalid input.
#include "recordlib/utf8_text.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace KBT;

std::u16string IcuFromUtf8(const std::string& s) {
  if (s.empty()) return {};
  std::vector<UChar> buf(s.size() + 1);
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(buf.data(), static_cast<int32_t>(buf.size()), &written, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  EXPECT_FALSE(U_FAILURE(status));
  return std::u16string(reinterpret_cast<const char16_t*>(buf.data()), written);
}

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

std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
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
TEST(Utf8Text, DecodesRandomBytesLikeTheReferenceConverter) {
  const uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFF};
  std::mt19937 random(20261230);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const size_t n = random() % 40;
    while (s.size() < n) {
      if (random() % 3 == 0)
        s.append(random() % 18, 'a');
      else
        s += static_cast<char>(interesting[random() % sizeof interesting]);
    }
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

  const char16_t interesting[] = {0x0000, 0x0041, 0x007F, 0x0080, 0x00FF, 0x07FF, 0x0800,
                                  0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF};
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::u16string t;
    const size_t n = random() % 30;
    while (t.size() < n) {
      if (random() % 3 == 0)
        t.append(random() % 10, u'z');
      else
        t += interesting[random() % (sizeof interesting / sizeof interesting[0])];
    }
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
      const unsigned v = random() % 3 == 0 ? random() % 0x80 : random() % 0x200;
      units += static_cast<char16_t>(v);
      latin1 += static_cast<char>(v > 0xFF ? '?' : v);
    }
    std::u16string widened(latin1.begin(), latin1.end());
    for (char16_t& u : widened) u = static_cast<unsigned char>(u);

    std::string utf8;
    AppendLatin1AsUtf8(utf8, latin1.data(), latin1.size());
    ASSERT_EQ(utf8, IcuToUtf8(widened));

    std::u16string decoded;
    AppendUtf8UnitsAsUtf16(decoded, units.data(), units.size());
    ASSERT_EQ(decoded, IcuFromUtf8(latin1)) << Hex(latin1);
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
  const char* before = bytes.data();
  AppendUtf16AsUtf8(bytes, u"0123456789", 10);
  EXPECT_EQ(bytes.data(), before);
}

// The whole-text forms; Utf8ToWide ends a text whose last unit is NUL at its
// first NUL, as the text type stores it.
TEST(Utf8Text, WholeTextForms) {
  EXPECT_EQ(WideToUtf8(u"d\u00E9j\u00E0", 4), "d\xC3\xA9j\xC3\xA0");
  EXPECT_EQ(WideToUtf8(nullptr, 3), "");
  const Tstr<WChar> t = Utf8ToWide("\xC3\xA9t\xC3\xA9", 6);
  EXPECT_EQ(std::u16string(t.c_str(), t.Length()), u"\u00E9t\u00E9");
  EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3).data(), 3).Length(), 3u);
  EXPECT_EQ(Utf8ToWide(std::string("a\0b\0", 4).data(), 4).Length(), 1u);
}

}  // namespace
