/*
 * Checks how KBT::ReadSettingsFile turns key=value lines into a SettingsMap. The tests write raw
 * bytes into a ScratchDir, read them back through the wide path and compare entries fetched with
 * Get. They cover trimming, skipped lines, repeated keys, encodings and a missing file.
 */
#include "rtool/settings_file.h"

#include <gtest/gtest.h>

#include <string>

#include "rtool/tests/scratch_dir.h"

using KBT::SettingsMap;
using KBT::Tstr;
using KBT::WChar;

namespace {

// Shifting puts the low byte first on any host, so U+FEFF comes out as FF FE, the mark of
// little-endian UTF-16.
std::string Utf16LE(const std::u16string& text) {
  std::string b;
  for (char16_t u : text) {
    b.push_back(static_cast<char>(u & 0xFF));
    b.push_back(static_cast<char>(u >> 8));
  }
  return b;
}

// Uses find so that a lookup adds no entry, and returns a visible marker so that a missing key
// differs from an empty value.
std::u16string Get(const SettingsMap& m, const char16_t* key) {
  auto it = m.find(KBT::WStringNoCase(key));
  if (it == m.end()) return u"<absent>";
  return std::u16string(it->second.c_str(), it->second.Length());
}

TEST(ReadSettingsFile, TrimsSkipsAndReplaces) {
  ScratchDir dir;
  dir.Write("RPluginSettings.ini",
            "[R]\n"
            "  RVersion  =  4.0.5 \r\n"
            "RExePath=C:\\R=x\\R-4.0.5\n"
            "noequals\n"
            "=novalue-key\n"
            "emptyvalue=\n"
            ";comment=1\n"
            "rversion=4.2.2\n");
  SettingsMap m;
  ASSERT_TRUE(KBT::ReadSettingsFile(dir.WideFile("RPluginSettings.ini").c_str(), m));
  EXPECT_EQ(Get(m, u"RVersion"), u"4.2.2") << "later key of other case replaces";
  EXPECT_EQ(Get(m, u"REXEPATH"), u"C:\\R=x\\R-4.0.5") << "value keeps its =";
  EXPECT_EQ(Get(m, u";comment"), u"1");
  EXPECT_EQ(Get(m, u"emptyvalue"), u"<absent>");
  EXPECT_EQ(Get(m, u"noequals"), u"<absent>");
  EXPECT_EQ(Get(m, u"[R]"), u"<absent>");
  // The three are RVersion, whose two spellings share one entry, RExePath and ;comment, since a
  // semicolon does not hide a line. Lines lacking an equals sign, a key or a value add nothing.
  EXPECT_EQ(m.size(), 3u);
}

TEST(ReadSettingsFile, ReadsMarkedEncodings) {
  const std::pair<const char*, std::string> files[] = {
      {"utf-8 mark", "\xEF\xBB\xBFRExePath=/opt/R\xC3\xA9\n"},
      {"utf-16le mark", Utf16LE(u"\uFEFFRExePath=/opt/R\u00e9\r\n")},
      {"latin-1", "RExePath=/opt/R\xE9"},
  };
  for (const auto& f : files) {
    ScratchDir dir;
    dir.Write("s.ini", f.second);
    SettingsMap m;
    ASSERT_TRUE(KBT::ReadSettingsFile(dir.WideFile("s.ini").c_str(), m)) << f.first;
    EXPECT_EQ(Get(m, u"rexepath"), u"/opt/R\u00e9") << f.first;
  }
}

TEST(ReadSettingsFile, MissingFileIsFalseNotThrow) {
  ScratchDir dir;
  SettingsMap m;
  EXPECT_FALSE(KBT::ReadSettingsFile(dir.WideFile("none.ini").c_str(), m));
  EXPECT_TRUE(m.empty());
}

}  // namespace
