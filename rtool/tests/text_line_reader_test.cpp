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
