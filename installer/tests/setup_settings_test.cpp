// The settings files an engine has already: after the install the plug-in's own
// reader sees the values the install wrote, whatever sections, repeated keys,
// line ends, marks and case the file has; a removal gives back every byte; a
// symbolic link stays a link and its target takes the edit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/tests/setup_test_support.h"
#include "recordlib/utf8_text.h"
#include "rtool/settings_file.h"

using namespace setup_test;
using namespace std::string_literals;

namespace {

const std::string kScript = VORLENT_SETUP_SCRIPT;

// The plug-in's reading of a settings file.
KBT::SettingsMap ReadAsThePluginDoes(const fs::path& file) {
  KBT::SettingsMap settings;
  const KBT::Tstr<KBT::WChar> path = KBT::Utf8ToWide(file.c_str(), file.string().size());
  EXPECT_TRUE(KBT::ReadSettingsFile(path.c_str(), settings)) << file;
  return settings;
}

// One "key=value" line per key, keys folded as the reader compares them.
std::string Show(const KBT::SettingsMap& settings) {
  std::string out;
  for (const auto& [key, value] : settings) {
    std::u16string folded(key.c_str(), key.Length());
    for (char16_t& c : folded) c = KBT::FoldCase(c);
    out += KBT::WideToUtf8(folded.data(), folded.size()) + "=" + KBT::WideToUtf8(value) + "\n";
  }
  return out;
}

KBT::Tstr<KBT::WChar> Wide(const std::string& utf8) {
  return KBT::Utf8ToWide(utf8.data(), utf8.size());
}

// Text as UTF-16 with its byte-order mark.
std::string Utf16(const std::string& ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

std::string LastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

struct Engine {
  Scratch s;
  fs::path root = s.Root() / "Engine";
  fs::path settings = root / "Settings" / "RPluginSettings.ini";
  std::vector<std::string> payload;

  Engine() {
    MakeEngine(root);
    payload = Payload(s);
  }
  // The file at path, or a symbolic link at path to the file outside the engine.
  void Put(const fs::path& path, const std::string& text, bool link) {
    if (!link) return WriteText(path, text);
    const fs::path target = s.Root() / "elsewhere" / path.filename();
    WriteText(target, text);
    fs::create_symlink(target, path);
  }
  SetupRun Install() {
    return RunSetup(kScript, With({"VORLENTDIR=" + root.string()}, payload), s.Root());
  }
  SetupRun Remove() {
    return RunSetup(kScript, {"VORLENTDIR=" + root.string(), "REMOVE=TRUE"}, s.Root());
  }
};

TEST(SetupSettings, ThePluginReadsTheValuesWrittenAndRemovalGivesBackEveryByte) {
  struct Case {
    const char* what;
    std::string text;
    bool link;
  } cases[] = {
      {"an older R in a later section",
       "[Settings]\nRVersion=3.6.0\nRExePath=/opt/new-R/\n[Old]\nRExePath=/opt/old-R/\n", false},
      {"several lines of one key",
       "[Settings]\nRExePath=/opt/R-a/\nRExePath=/opt/R-b/\nRVersion=3.6.0\nKeep=1\n", false},
      {"CRLF, other case and blanks",
       "[Settings]\r\nrversion = 3.6.0\r\n\r\n[Other]\r\nKeep=1\r\n REXEPATH\t= /opt/old-R/ \r\n",
       false},
      {"no section and no last line end", "; the user's own\nRExePath=/opt/old-R/", false},
      {"a key on the line of a UTF-8 mark",
       "\xEF\xBB\xBFRExePath=/opt/old-R/\n[Settings]\nRVersion=3.6.0\n", false},
      {"UTF-16 little-endian",
       Utf16("[Settings]\r\nRVersion=3.6.0\r\n[Later]\r\nRExePath=/opt/old-R/\r\n", false), false},
      {"UTF-16 big-endian", Utf16("RExePath=/opt/old-R/\r\n[Settings]\r\nKeep=1", true), false},
      {"Latin-1 white space and a carriage return in a key",
       "[Settings]\n[Later]\n\xA0RExe\rPath\x85=/opt/old-R/\nKeep=\xE9t\xE9\n", false},
      {"a dotted capital I that folds to i",
       "\xEF\xBB\xBF[settings]\n[Later]\nRVERS\xC4\xB0ON=3.6.0\n", false},
      {"lines that only look like keys",
       "[Settings]\n;RExePath=/opt/comment/\nRExePath\0=/opt/nul/\n"
       "RExePath=/opt/old-R/\n[Later]\nRExePath=\nRExePath= \n"s,
       false},
      {"a symbolic link",
       "[Settings]\nRExePath=/opt/R-a/\nRExePath=/opt/R-b/\n[Old]\nRVersion=3.6.0\n", true},
      {"a symbolic link to UTF-16", Utf16("[Later]\r\nRVersion=3.6.0\r\n", false), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e;
    e.Put(e.settings, c.text, c.link);
    const Snapshot before = Snap(e.s.Root());
    KBT::SettingsMap expected = ReadAsThePluginDoes(e.settings);
    expected[u"RVersion"] = Wide(RVersion());
    expected[u"RExePath"] = Wide(RHome() + "/");

    SetupRun run = e.Install();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Show(ReadAsThePluginDoes(e.settings)), Show(expected));
    EXPECT_EQ(fs::is_symlink(e.settings), c.link);

    run = e.Remove();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Snap(e.s.Root()), before) << "the file, or the link and its target, as they were";
  }
}

// The engine reads the other settings files by section: keys of other sections
// stay, the key's lines in [Settings] give way to one.
TEST(SetupSettings, EngineSettingsFilesKeepOtherSectionsAndComeBackWhole) {
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a symbolic link" : "a file");
    Engine e;
    const fs::path plugins = e.root / "Settings" / "AdditionalPlugins" / "RPlugin.ini";
    const std::string text =
        "[Settings]\r\nx64Path=/opt/a/\r\nX64PATH=/opt/b/\r\n[Other]\r\nx86Path=/opt/other/";
    fs::create_directories(plugins.parent_path());
    e.Put(plugins, text, link);
    const Snapshot before = Snap(e.s.Root());

    SetupRun run = e.Install();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string r = e.root.string() + "/R-" + RVersion();
    EXPECT_EQ(ReadText(plugins), "[Settings]\r\nx64Path=" + r + "/plugin/x64/\r\nx86Path=" + r +
                                     "/plugin/x86/\r\nToolGroup=Developer\r\n[Other]\r\n"
                                     "x86Path=/opt/other/");
    EXPECT_EQ(fs::is_symlink(plugins), link);

    run = e.Remove();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Snap(e.s.Root()), before);
  }
}

// Lines the user adds after the install stay at removal, and the lines the
// install took out still go back where they were among the user's.
TEST(SetupSettings, RemovalKeepsLinesAddedSinceTheInstall) {
  Engine e;
  const std::string text =
      "[Settings]\nRExePath=/opt/R-a/\nRExePath=/opt/R-b/\n[Later]\nRVersion=3.6.0\n";
  WriteText(e.settings, text);
  SetupRun run = e.Install();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  WriteText(e.settings, "; added at the top\n" + ReadText(e.settings) + "Added=1\n");

  run = e.Remove();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadText(e.settings), "; added at the top\n" + text + "Added=1\n");
}

// An install made by an earlier version of this setup noted the keys it wrote
// (with the value each had) and the [Settings] sections it added; its removal
// still takes them back.
TEST(SetupSettings, RemovalUndoesTheManifestOfAnEarlierVersion) {
  Engine e;
  const fs::path r = e.root / "R-4.0.5";
  WriteText(e.settings, "[Other]\nkeep=1\n[Settings]\nRVersion=4.0.5\nExtra = x\nRExePath=" +
                            r.string() + "/\n");
  WriteText(e.root / "Settings/AdditionalPlugins/RPlugin.ini",
            "; a comment\n[Settings]\nx64Path=" + r.string() + "/plugin/x64/\n");
  WriteText(e.root / "Settings/AddOnData/Macros/R-4.0.5_Macros.ini",
            "[Settings]\nDefaultFolder=R\n");
  WriteText(r / "VorlentRSetup.manifest",
            "S\tSettings/AdditionalPlugins/RPlugin.ini\n"
            "K\tSettings/AdditionalPlugins/RPlugin.ini\tx64Path\n"
            "D\tSettings/AddOnData\n"
            "D\tSettings/AddOnData/Macros\n"
            "C\tSettings/AddOnData/Macros/R-4.0.5_Macros.ini\n"
            "K\tSettings/AddOnData/Macros/R-4.0.5_Macros.ini\tDefaultFolder\n"
            "K\tSettings/RPluginSettings.ini\tRVersion\t3.6.0\n"
            "K\tSettings/RPluginSettings.ini\tRExePath\n");

  SetupRun run = e.Remove();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadText(e.settings), "[Other]\nkeep=1\n[Settings]\nRVersion=3.6.0\nExtra = x\n");
  EXPECT_EQ(ReadText(e.root / "Settings/AdditionalPlugins/RPlugin.ini"), "; a comment\n");
  EXPECT_FALSE(fs::exists(e.root / "Settings/AddOnData"));
  EXPECT_FALSE(fs::exists(r));
}

TEST(SetupSettings, SettingsFilesThatCannotBeEditedAreFailuresThatChangeNothing) {
  struct Case {
    const char* what;
    std::string target;  // where the settings file links to; "" for a plain file
    std::string text;    // the plain file's text
    std::string message;
  } cases[] = {
      {"a link that leads nowhere", "@/missing/RPluginSettings.ini", "",
       "@SETTINGS@ (a symbolic link to @/missing/RPluginSettings.ini) leads nowhere: its "
       "target does not exist."},
      {"a link into a folder nothing can be written to", "/proc/version", "",
       "cannot write @SETTINGS@ (a symbolic link to /proc/version)."},
      {"a UTF-16 mark before an odd number of bytes", "", "\xFF\xFER\0V\0="s,
       "@SETTINGS@ is marked as UTF-16 but is not valid UTF-16."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e;
    const std::string target = ReplaceAll(c.target, "@", e.s.Root().string());
    if (target.empty())
      WriteText(e.settings, c.text);
    else
      fs::create_symlink(target, e.settings);
    const Snapshot before = Snap(e.s.Root());

    SetupRun run = e.Install();
    EXPECT_EQ(run.exitCode, 1);
    const std::string message = ReplaceAll(ReplaceAll(c.message, "@SETTINGS@", e.settings.string()),
                                           "@", e.s.Root().string());
    EXPECT_EQ(LastLine(run.err), "Vorlent R Tool (User) Setup: " + message) << run.err;
    EXPECT_EQ(Snap(e.s.Root()), before);
  }
}

}  // namespace
