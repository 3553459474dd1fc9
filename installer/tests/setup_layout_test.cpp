// The setup script's layout, settings files and removal, with a stand-in
// plug-in library and without the R package (the R package's install is tested
// in r/, where the build has made its archive).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/tests/setup_test_support.h"

using namespace setup_test;

namespace {

const std::string kScript = VORLENT_SETUP_SCRIPT;
const fs::path kGolden = VORLENT_SETUP_GOLDEN;
const fs::path kSamples = VORLENT_SETUP_SAMPLES;

const std::string kAlready =
    "Vorlent R Tool (User) Setup: Vorlent R Tool (User) is already installed on this computer.\n";
// Only the first half of a message: the trailing spaces separate it from the sentence that the
// script puts after it.
const std::string kNoEngine = "Vorlent is not installed.  ";

// Every file under the golden tree, placeholders filled, against the same
// paths under the engine; and no other INI file written.
void ExpectGoldenSettings(const fs::path& golden, const fs::path& engine, const Scratch& s) {
  // Both sides map a path relative to the engine folder to the file's text, so the one comparison
  // catches a missing file, a surplus file and a wrong text.
  Snapshot expected;
  for (const auto& e : fs::recursive_directory_iterator(golden)) {
    if (!e.is_regular_file()) continue;
    // The R version can be part of a file's path as well as of its text, so both are filled in.
    const std::string rel =
        ReplaceAll(fs::relative(e.path(), golden).string(), "@RVERSION@", RVersion());
    std::string text = ReplaceAll(ReadText(e.path()), "@RVERSION@", RVersion());
    // The scratch folder differs between runs, so the golden files hold @TMP@ in its place.
    expected[rel] = ReplaceAll(text, "@TMP@", s.Root().string());
  }
  Snapshot written;
  for (const auto& e : fs::recursive_directory_iterator(engine / "Settings"))
    if (e.is_regular_file() && e.path().filename() != "Engine.ini")
      written[fs::relative(e.path(), engine).string()] = ReadText(e.path());
  EXPECT_EQ(written, expected);
}

// ---- where the tool goes ----

TEST(Setup, GoldenSettingsForEachFolderLayout) {
  // A last folder named bin is taken as the engine's own and dropped, with or without a slash
  // after it. The comparison is of the whole name: bin/Engine/bin gives bin/Engine, while
  // Vorlent/binaries and bin/Engine stay as they are.
  struct Case {
    const char* golden;
    std::string engine;      // under the scratch folder
    std::string vorlentdir;  // under the scratch folder
    bool quoted;             // VORLENTDIR="..." as the Windows command line writes it
  } cases[] = {
      {"bin-folder", "Program Files/Vorlent", "Program Files/Vorlent/bin", true},
      {"bin-folder", "Program Files/Vorlent", "Program Files/Vorlent/bin/", false},
      {"engine-folder", "bin/Engine", "bin/Engine", false},
      {"engine-folder", "bin/Engine", "bin/Engine/bin", true},
      {"name-with-bin", "Vorlent/binaries", "Vorlent/binaries", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vorlentdir);
    // A new scratch folder for each case, since a second install into the same engine is refused.
    Scratch s;
    const fs::path engine = s.Root() / c.engine;
    MakeEngine(engine);
    const std::string dir = (s.Root() / c.vorlentdir).string();
    // The quotation marks are part of the argument itself, so the script has to take them off
    // before it uses the path.
    const std::string arg = c.quoted ? "VORLENTDIR=\"" + dir + "\"" : "VORLENTDIR=" + dir;
    SetupRun run = RunSetup(kScript, With({arg, "CALL_FINISH=FALSE"}, Payload(s)), s.Root());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "") << "no finish message";
    ExpectGoldenSettings(kGolden / c.golden, engine, s);

    const fs::path r = engine / ("R-" + RVersion());
    EXPECT_EQ(ReadText(r / "plugin" / "x64" / "libVorlentRToolEngine.so"), "stand-in plug-in\n");
    EXPECT_TRUE(fs::is_directory(r / "plugin" / "Macros"));
    EXPECT_TRUE(fs::is_directory(r / "src"));
    EXPECT_TRUE(fs::is_directory(r / "library"));
    EXPECT_EQ(ReadText(engine / "Samples" / "en" / "R" / "Graphs" / "histogram.R"),
              ReadText(kSamples / "en" / "R" / "Graphs" / "histogram.R"));
    EXPECT_TRUE(
        fs::is_regular_file(engine / "Samples" / "data" / "SampleData" / "fruit_sales.csv"));
    // The samples are merged into a folder that the engine already has, and its own files there
    // must stay.
    EXPECT_EQ(ReadText(engine / "Samples" / "en" / "Welcome.txt"), "the engine's own sample\n");
  }
}

// The plug-in appends bin/R to RExePath.
TEST(Setup, RExePathNamesTheFolderOfR) {
  Scratch s;
  const fs::path engine = s.Root() / "Engine";
  MakeEngine(engine);
  SetupRun run = RunSetup(kScript, With({"VORLENTDIR=" + engine.string()}, Payload(s)), s.Root());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Vorlent R Tool (User) has been installed in " + engine.string() + "/R-" +
                         RVersion() + ".\n");
  const std::string settings = ReadText(engine / "Settings" / "RPluginSettings.ini");
  const std::string key = "RExePath=";
  const size_t at = settings.find(key);
  ASSERT_NE(at, std::string::npos);
  // The value runs from the end of the key to the end of its line. With the key at 11, its 9
  // characters and the newline at 31, the value starts at 20 and has 31 - 11 - 9 = 11 characters,
  // as /usr/lib/R/ has.
  const std::string home =
      settings.substr(at + key.size(), settings.find('\n', at) - at - key.size());
  // bin/R is appended with no separator, so the slash has to be in the setting.
  ASSERT_EQ(home.back(), '/');
  EXPECT_EQ(access((home + "bin/R").c_str(), X_OK), 0) << home;
}

// Folder names are taken literally, whatever characters they hold.
TEST(Setup, EngineFoldersWithShellAndEscapeCharacters) {
  Scratch s;
  const fs::path engine = s.Root() / "Eng \\ine & $HOME 'q' *";
  MakeEngine(engine);
  const Snapshot before = Snap(engine);
  // Installed by the bin folder and removed below by the engine folder: both forms must lead to
  // the same place.
  SetupRun run =
      RunSetup(kScript, With({"VORLENTDIR=" + (engine / "bin").string()}, Payload(s)), s.Root());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string r = engine.string() + "/R-" + RVersion();
  // The path must appear letter for letter: $HOME not expanded, the backslash neither dropped nor
  // doubled, the star not matched against files.
  EXPECT_EQ(ReadText(engine / "Settings" / "AdditionalPlugins" / "RPlugin.ini"),
            "[Settings]\nx64Path=" + r + "/plugin/x64/\nx86Path=" + r +
                "/plugin/x86/\nToolGroup=Developer\n");
  run = RunSetup(kScript, {"VORLENTDIR=" + engine.string(), "REMOVE=TRUE"}, s.Root());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Snap(engine), before);
}

// With no VORLENTDIR the script takes the folder from InstallInfo.ini, but accepts it only when
// VorlentEngineCmd is in it. Otherwise it fails and writes no settings.
TEST(Setup, EngineFolderFromTheEnginesInstallInfo) {
  struct Case {
    const char* what;
    bool engineCmd;  // VorlentEngineCmd in the folder named
    int exitCode;
  } cases[] = {{"an engine", true, 0}, {"a folder without the engine", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    const fs::path engine = s.Root() / "Engine";
    MakeEngine(engine);
    if (!c.engineCmd) fs::remove(engine / "bin" / "VorlentEngineCmd");
    WriteText(s.Root() / ".config/Vorlent/Engine/2022.1/InstallInfo.ini",
              "[Settings]\nInstallDir64=" + (engine / "bin").string() + "\n");
    SetupRun run = RunSetup(kScript, With({"CALL_FINISH=FALSE"}, Payload(s)), s.Root());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(fs::exists(engine / "Settings" / "RPluginSettings.ini"), c.exitCode == 0);
    if (c.exitCode) {
      EXPECT_EQ(run.err, "Vorlent R Tool (User) Setup: " + kNoEngine +
                             "Vorlent R Tool (User) can not continue\n");
    }
  }
}

// ---- removal and repeated runs ----

TEST(Setup, InstallThenRemoveLeavesTheEngineAsItWas) {
  Scratch s;
  const fs::path engine = s.Root() / "Engine";
  MakeEngine(engine);
  // Settings files that exist already: their own keys, sections and values stay.
  WriteText(engine / "Settings" / "RPluginSettings.ini",
            "[Other]\nkeep=1\n[Settings]\nRVersion=3.6.0\nExtra = x\n");
  // A file with no section at all, so the install has to add [Settings] itself.
  WriteText(engine / "Settings" / "AdditionalPlugins" / "RPlugin.ini", "; a comment\n");
  fs::permissions(engine / "Settings" / "RPluginSettings.ini", fs::perms(0640));
  const Snapshot before = Snap(engine);

  SetupRun run = RunSetup(kScript, With({"VORLENTDIR=" + engine.string()}, Payload(s)), s.Root());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string settings = ReadText(engine / "Settings" / "RPluginSettings.ini");
  // RVersion is replaced where it stands, the spaces in Extra = x are kept, and the missing
  // RExePath goes to the end of the section.
  EXPECT_EQ(settings, "[Other]\nkeep=1\n[Settings]\nRVersion=" + RVersion() +
                          "\nExtra = x\nRExePath=/usr/lib/R/\n");
  EXPECT_EQ(ReadText(engine / "Settings" / "AdditionalPlugins" / "RPlugin.ini"),
            "; a comment\n[Settings]\nx64Path=" + engine.string() + "/R-" + RVersion() +
                "/plugin/x64/\nx86Path=" + engine.string() + "/R-" + RVersion() +
                "/plugin/x86/\nToolGroup=Developer\n");
  const Snapshot installed = Snap(engine);

  // A second run changes nothing and says why.
  run = RunSetup(kScript, With({"VORLENTDIR=" + engine.string()}, Payload(s)), s.Root());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, kAlready);
  EXPECT_EQ(Snap(engine), installed);

  run = RunSetup(kScript, {"VORLENTDIR=" + engine.string(), "REMOVE=TRUE"}, s.Root());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // This includes the old values: RVersion is 3.6.0 again, and the added keys and section are
  // gone.
  EXPECT_EQ(Snap(engine), before);

  // Nothing is left to remove.
  run = RunSetup(kScript, {"VORLENTDIR=" + engine.string(), "REMOVE=TRUE"}, s.Root());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "Vorlent R Tool Setup: Vorlent R Tool is not installed in " + engine.string() + ".\n");
  EXPECT_EQ(Snap(engine), before);
}

// Without an engine folder a removal has nowhere to remove from: it fails and
// touches nothing, wherever it runs.
TEST(Setup, RemovalWithoutAnEngineFolderTouchesNothing) {
  Scratch s;
  const fs::path engine = s.Root() / "Engine";
  MakeEngine(engine);
  ASSERT_EQ(
      RunSetup(kScript, With({"VORLENTDIR=" + engine.string()}, Payload(s)), s.Root()).exitCode, 0);
  // Taken of the whole scratch folder, not just the engine, to show a change outside the engine
  // too.
  const Snapshot installed = Snap(s.Root());
  // The parameter is absent, empty, empty once its quotes are off, and the root folder; each has
  // to fail before anything is deleted.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"REMOVE=TRUE"},
                                               {"VORLENTDIR=", "REMOVE=TRUE"},
                                               {"VORLENTDIR=\"\"", "REMOVE=TRUE"},
                                               {"VORLENTDIR=/", "REMOVE=TRUE"}}) {
    SCOPED_TRACE(args[0]);
    SetupRun run = RunSetup(kScript, args, s.Root());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err, "");
    EXPECT_EQ(Snap(s.Root()), installed);
  }
}

// A manifest line that would lead out of the engine folder is never followed.
TEST(Setup, RemovalStaysInsideTheEngineFolder) {
  Scratch s;
  const fs::path engine = s.Root() / "Engine";
  MakeEngine(engine);
  ASSERT_EQ(
      RunSetup(kScript, With({"VORLENTDIR=" + engine.string()}, Payload(s)), s.Root()).exitCode, 0);
  WriteText(s.Root() / "outside.txt", "precious\n");
  // Adds two entries, one climbing out with .. and one absolute. The unnamed stream is closed at
  // the end of the statement, so the lines are in the file before the script runs.
  std::ofstream(engine / ("R-" + RVersion()) / "VorlentRSetup.manifest", std::ios::app)
      << "F\t../outside.txt\nF\t" << (s.Root() / "outside.txt").string() << "\n";
  SetupRun run = RunSetup(kScript, {"VORLENTDIR=" + engine.string(), "REMOVE=TRUE"}, s.Root());
  // A refused entry makes the exit code 1 but does not stop the removal of the others.
  EXPECT_EQ(run.exitCode, 1) << "reported";
  EXPECT_EQ(ReadText(s.Root() / "outside.txt"), "precious\n");
  EXPECT_FALSE(fs::exists(engine / ("R-" + RVersion()))) << "the rest is removed";
  EXPECT_FALSE(fs::exists(engine / "Settings" / "RPluginSettings.ini"));
}

// ---- failures ----

TEST(Setup, FailedStepsAreFailuresAndUndoWhatWasDone) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // besides VORLENTDIR
    std::string message;            // the start of the last line of standard error
  };
  // All cases share one engine folder, so each failed install has to leave it as it was, or the
  // next case would start from the remains.
  Scratch s;
  const fs::path engine = s.Root() / "Engine";
  MakeEngine(engine);
  const fs::path bogus = s.Root() / "payload" / "VorlentRBridge_1.0.0.tar.gz";
  WriteText(bogus, "not an archive\n");
  const auto payload = Payload(s);
  const Case cases[] = {
      {"an R package that does not install", With({"RPACKAGE=" + bogus.string()}, payload),
       "Vorlent R Tool (User) Setup: The R package could not be installed into"},
      {"a missing plug-in",
       {"PLUGIN=" + (s.Root() / "nothing.so").string()},
       "Vorlent R Tool (User) Setup: " + (s.Root() / "nothing.so").string() + " does not exist."},
      {"a missing archive",
       {"RPACKAGE=" + (s.Root() / "nothing.tar.gz").string()},
       "Vorlent R Tool (User) Setup: " + (s.Root() / "nothing.tar.gz").string() +
           " does not exist."},
      {"an R that does not run", With({"R=" + (s.Root() / "no-R").string()}, payload),
       "Vorlent R Tool (User) Setup: R (" + (s.Root() / "no-R").string() + ") could not be run."},
      {"a sample that is there already", payload,
       "Vorlent R Tool (User) Setup: " + (engine / "Samples/en/R/Graphs/histogram.R").string() +
           " exists already"},
      {"an engine folder that does not exist", payload,
       "Vorlent R Tool (User) Setup: The engine folder " + (s.Root() / "missing").string() +
           " does not exist."},
      {"an unknown parameter",
       {"VORLENTDIRX=1"},
       "Vorlent R Tool (User) Setup: unknown parameter: VORLENTDIRX=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = engine;
    // The wording of what selects the preparation: only the case with "does not exist" gets the
    // missing folder, and only the one with "sample" gets a file in the way. Rewording a
    // description can change its test.
    if (std::string(c.what).find("does not exist") != std::string::npos) dir = s.Root() / "missing";
    if (std::string(c.what).find("sample") != std::string::npos)
      WriteText(engine / "Samples/en/R/Graphs/histogram.R", "the user's own\n");
    // Taken after the user's file is written, so that file must survive the failure too.
    const Snapshot before = Snap(engine);
    SetupRun run = RunSetup(kScript, With({"VORLENTDIR=" + dir.string()}, c.args), s.Root());
    EXPECT_EQ(run.exitCode, 1);
    std::string last = run.err;
    while (!last.empty() && last.back() == '\n') last.pop_back();
    // Keeps the text after the last line break, or all of it when there is only one line. The
    // trailing breaks went first, since they would leave an empty string here.
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    EXPECT_EQ(last.substr(0, c.message.size()), c.message) << run.err;
    EXPECT_EQ(Snap(engine), before) << "nothing is left of the failed install";
    // Takes away the sample written above, which could stop a later case with the wrong message;
    // where the folder is absent, remove_all does nothing.
    fs::remove_all(engine / "Samples/en/R");
  }
}

}  // namespace
