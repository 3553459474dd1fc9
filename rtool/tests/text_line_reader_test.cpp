#include "rtool/text_line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recordlib/error.h"
#include "rtool/tests/scratch_dir.h"

using KBT::Tstr;
using KBT::WChar;

namespace {

std::vector<std::u16string> ReadAll(const ScratchDir& dir, const std::string& name) {
  KBT::TextLineReader reader(dir.WideFile(name).c_str());
  std::vector<std::u16string> lines;
  while (!reader.AtEnd()) {
    Tstr<WChar> line = reader.ReadLine();
    lines.emplace_back(line.c_str(), line.Length());
  }
  return lines;
}

struct EncodingCase {
  const char* why;
  std::string bytes;
  int encoding;
  std::vector<std::u16string> lines;
};

TEST(TextLineReader, DetectsEncodingAndSplitsLines) {
  std::string a1024(1023, 'a');
  const std::vector<EncodingCase> cases = {
      {"latin-1 accent", "caf\xE9\r\nx", 0, {u"caf\u00e9", u"x"}},
      {"utf-8 with mark, same letter",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9\r\nx",
       1,
       {u"caf\u00e9", u"x"}},
      {"EF BB without BF is latin-1 from byte 0", "\xEF\xBBz\n", 0, {u"\u00ef\u00bbz"}},
      {"utf-16le",
       std::string("\xFF\xFE"
                   "a\0\r\0\n\0b\0",
                   10),
       2,
       {u"a", u"b"}},
      {"utf-16be", std::string("\xFE\xFF\0a\0\n\x20\xAC", 8), 3, {u"a", u"\u20ac"}},
      {"utf-16 odd last byte dropped",
       std::string("\xFF\xFE"
                   "a\0b",
                   5),
       2,
       {u"a"}},
      {"last line without end", "one\ntwo", 0, {u"one", u"two"}},
      {"empty lines kept", "\n\nz\n", 0, {u"", u"", u"z"}},
      {"empty file", "", 0, {}},
      {"exactly one buffer, no phantom line", a1024 + "\n", 0, {std::u16string(1023, u'a')}},
      {"line across buffers",
       std::string(1500, 'b') + "\nc",
       0,
       {std::u16string(1500, u'b'), u"c"}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.Write("f.txt", c.bytes);
    KBT::TextLineReader reader(dir.WideFile("f.txt").c_str());
    EXPECT_EQ(reader.GetEncoding(), c.encoding) << c.why;
    EXPECT_EQ(ReadAll(dir, "f.txt"), c.lines) << c.why;
  }
}

TEST(TextLineReader, MissingFileThrowsWithPath) {
  ScratchDir dir;
  try {
    KBT::TextLineReader reader(dir.WideFile("absent.ini").c_str());
    FAIL() << "no error";
  } catch (const KBT::Error& e) {
    Tstr<WChar> m = e.GetMessage();
    std::u16string text(m.c_str(), m.Length());
    std::u16string expected = u"Error Opening file: ";
    Tstr<WChar> path = dir.WideFile("absent.ini");
    expected.append(path.c_str(), path.Length());
    expected += u"\n";
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_GT(text.size(), expected.size()) << "the system's text follows";
  }
}

}  // namespace

#include <dirent.h>

#include "rtool/settings_file.h"

namespace {

size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// A path that opens but cannot be read (a directory) fails in the
// constructor; the descriptor it opened must not stay open behind it.
TEST(TextLineReader, FailedReadAtOpeningClosesTheFile) {
  ScratchDir dir;
  size_t before = OpenDescriptors();
  try {
    KBT::TextLineReader reader(dir.WideFile("").c_str());
    FAIL() << "a directory read as text";
  } catch (const KBT::Error& e) {
    Tstr<WChar> m = e.GetMessage();
    EXPECT_EQ(std::u16string(m.c_str(), m.Length()).rfind(u"Error in Read in file: ", 0), 0u);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  KBT::SettingsMap settings;
  EXPECT_FALSE(KBT::ReadSettingsFile(dir.WideFile("").c_str(), settings));
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace

#include "recordlib/utf8_text.h"
#include "rtool/tests/untouchable_bytes.h"

namespace {

std::u16string Message(const KBT::Error& e) {
  Tstr<WChar> m = e.GetMessage();
  return std::u16string(m.c_str(), m.Length());
}

// A line longer than the reader's limit is an Error, in every encoding, and
// counted as the builder counts: bytes without a mark and in UTF-8, units in
// UTF-16, carriage returns not at all. The real limit is 2147483647; these
// cases use a small one.
TEST(TextLineReader, ALineLongerThanTheLimitIsAnError) {
  const uint32_t limit = 3000;  // lines cross the 1024-byte reads
  auto utf16le = [](const std::string& ascii) {
    std::string out("\xFF\xFE", 2);
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  struct Case {
    const char* why;
    std::string bytes;
    bool tooLong;
  };
  const std::string atLimit(limit, 'a');
  const std::string pastLimit(limit + 1, 'a');
  std::string utf8AtLimit = "\xEF\xBB\xBF";  // mark, then U+00E9 in two bytes each
  for (size_t i = 0; i < limit / 2; ++i) utf8AtLimit += "\xC3\xA9";
  const std::string utf8PastLimit = utf8AtLimit + "z";
  const Case cases[] = {
      {"latin-1 at the limit", atLimit + "\nz\n", false},
      {"latin-1 past the limit", pastLimit + "\nz\n", true},
      {"latin-1 past the limit on the last line", pastLimit, true},
      {"carriage returns do not count", std::string(limit / 2, '\r') + atLimit + "\r\n", false},
      {"utf-8 at the limit, counted in bytes", utf8AtLimit + "\n", false},
      {"utf-8 past the limit", utf8PastLimit + "\n", true},
      {"utf-16 at the limit", utf16le(atLimit + "\n"), false},
      {"utf-16 past the limit", utf16le(pastLimit + "\n"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    dir.Write("long.txt", c.bytes);
    KBT::TextLineReader reader(dir.WideFile("long.txt").c_str(), limit);
    try {
      Tstr<WChar> line = reader.ReadLine();
      EXPECT_FALSE(c.tooLong) << "a line of " << line.Length() << " characters";
      EXPECT_EQ(line.Length(), c.bytes.find("\xC3\xA9") != std::string::npos ? limit / 2 : limit);
    } catch (const KBT::Error& e) {
      EXPECT_TRUE(c.tooLong) << "unexpected error";
      EXPECT_EQ(Message(e), u"Text is longer than 3000 characters");
    }
  }
}

// A text of 2^31 units or more does not fit the converter's 32-bit count:
// it is the length error, never an empty text (the check comes before any
// byte is read).
TEST(Utf8Text, TextsOf2GiBOrMoreAreTheLengthError) {
  const size_t n = size_t{1} << 31;
  UntouchableBytes narrow(n), wide(n * sizeof(WChar));
  ASSERT_TRUE(narrow.get() && wide.get());
  try {
    Tstr<WChar> t = KBT::Utf8ToWide(static_cast<const char*>(narrow.get()), n);
    ADD_FAILURE() << "converted to " << t.Length() << " units";
  } catch (const KBT::Error& e) {
    EXPECT_EQ(Message(e), u"Text is longer than 2147483647 characters");
  }
  try {
    std::string t = KBT::WideToUtf8(static_cast<const WChar*>(wide.get()), n);
    ADD_FAILURE() << "converted to " << t.size() << " bytes";
  } catch (const KBT::Error& e) {
    EXPECT_EQ(Message(e), u"Text is longer than 2147483647 characters");
  }
}

}  // namespace

namespace {

// The real limit, on a sparse file of 2 GiB and 10 bytes without a line end.
// It holds 2 GiB of memory for seconds, so it runs only when asked for
// (--gtest_also_run_disabled_tests).
TEST(TextLineReader, DISABLED_ALineOf2GiBIsTheLengthError) {
  ScratchDir dir;
  std::string p = dir.File("big.txt");
  FILE* f = fopen(p.c_str(), "wb");
  ASSERT_EQ(ftruncate(fileno(f), (off_t{1} << 31) + 10), 0);
  fclose(f);
  KBT::TextLineReader reader(dir.WideFile("big.txt").c_str());
  try {
    Tstr<WChar> line = reader.ReadLine();
    ADD_FAILURE() << line.Length();
  } catch (const KBT::Error& e) {
    EXPECT_EQ(Message(e), u"Text is longer than 2147483647 characters");
  }
}
}  // namespace
