#include "host/cli/run_messages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include "cli_test_support.h"
#include "host/cli/tool_properties.h"
#include "recordlib/utf8_text.h"

namespace {

using VorlentCli::RunMessages;

VorlentHost::EngineMessage Msg(int status, const std::string& text) {
  return {1, status, VorlentCli::Utf8ToUtf16(text)};
}

std::string Shown(int status, const std::string& text) {
  std::u16string t = RunMessages::AsShown(Msg(status, text)).text;
  return KBT::WideToUtf8(t.data(), t.size());
}

TEST(RunMessages, AnErrorFromRShowsOneErrorPrefix) {
  const struct {
    int status;
    const char* text;
    const char* shown;
  } cases[] = {
      {3, "Error: deliberate failure", "deliberate failure"},
      {3, "Error in f() : inside f", "in f() : inside f"},
      {3 | 0x40000000, "Error: with R's priority bits", "with R's priority bits"},
      {3, "Errors: 3 found", "Errors: 3 found"},
      {3, "The R.exe exit code (1) indicated an error.",
       "The R.exe exit code (1) indicated an error."},
      {1, "Error: an information that says so", "Error: an information that says so"},
      {2, "Error in a warning", "Error in a warning"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(c.status, c.text), c.shown) << c.text;
}

TEST(RunMessages, ALineIsAddedWhereAMessageSaysTooLittle) {
  VorlentCli::MessageContext named{"/etc/engine", "--settings", {}, "/scratch/tmp"};
  VorlentCli::MessageContext own{
      "/scratch/tmp/e/settings", "", {"/opt/bin/R", "/opt/R", "4.3.1"}, "/scratch/tmp"};
  const std::string full = std::string("FileUnbuffered: Error in Write: ") + std::strerror(ENOSPC);
  const struct {
    VorlentCli::MessageContext* context;
    int status;
    std::string text;
    std::string added;  // its start; empty: nothing added
  } cases[] = {
      {&named, 3, "Could not access \"RPluginSettings.ini\".",
       "the settings folder /etc/engine (from --settings) must hold RPluginSettings.ini with the "
       "lines RExePath="},
      {&named, 3, "Could not find the R executable path in the RPluginSettings.ini file.",
       "the settings folder /etc/engine (from --settings) must hold"},
      {&named, 3, "The R version \"3.1\" is not installed on this system.",
       "the settings folder /etc/engine (from --settings) must hold"},
      {&own, 3, "The R version \"4.3.1\" is not installed on this system.",
       "the settings were made from the R on the PATH (/opt/bin/R, RExePath=/opt/R, "
       "RVersion=4.3.1); name a settings folder with --settings to use another R"},
      {&named, 3, full,
       "the temp folder /scratch/tmp is full: the tool writes its temp files there; free some "
       "space or name another folder with --temp or TMPDIR"},
      {&named, 2, full, ""},
      {&named, 3, "Error: deliberate failure", ""},
      {&named, 1, "Could not access \"RPluginSettings.ini\".", ""},
  };
  for (const auto& c : cases) {
    RunMessages messages(*c.context);
    std::string added = messages.AddedLine(Msg(c.status, c.text));
    if (c.added.empty()) {
      EXPECT_EQ(added, "") << c.text;
    } else {
      EXPECT_EQ(added.substr(0, c.added.size()), c.added) << c.text;
      EXPECT_EQ(messages.AddedLine(Msg(c.status, c.text)), "") << "said once: " << c.text;
    }
  }
}

// R's exit code 128 + n: R was ended by signal n (the out-of-memory killer's 9).
TEST(RunMessages, AnExitCodeOfASignalSaysTheSignal) {
  VorlentCli::MessageContext context{"/etc/engine", "--settings", {}, "/tmp"};
  const struct {
    int status;
    const char* text;
    const char* added;
  } cases[] = {
      {3, "The R.exe exit code (137) indicated an error.", "R was ended by signal 9 (Killed)."},
      {3, "The R.exe exit code (143) indicated an error.",
       "R was ended by signal 15 (Terminated)."},
      {3, "The R.exe exit code (129) indicated an error.", "R was ended by signal 1 (Hangup)."},
      {3, "The R.exe exit code (1) indicated an error.", ""},
      {3, "The R.exe exit code (128) indicated an error.", ""},
      {3, "The R.exe exit code (255) indicated an error.", ""},
      {3, "The R.exe exit code (4294967295) indicated an error.", ""},
      {3, "The R.exe exit code (13x) indicated an error.", ""},
      {2, "The R.exe exit code (137) indicated an error.", ""},
  };
  for (const auto& c : cases) {
    RunMessages messages(context);
    EXPECT_EQ(messages.AddedLine(Msg(c.status, c.text)), c.added) << c.text;
  }
}

// R's home without an executable bin/R: the line names the program tried and
// what is wrong with it.
TEST(RunMessages, ALineSaysWhatIsWrongWithRsProgram) {
  const std::string notInstalled = "The R version \"4.2.2\" is not installed on this system.";
  const std::string notRun =
      "VorlentProcessManager: Error executing VorlentCmd\n CommandLine: \"/x/bin/R\" CMD BATCH "
      "...\n Windows Error: Permission denied";
  const struct {
    const char* why;
    std::function<void(const std::string& program)> make;
    std::string text;
    std::string problem;  // empty: no line of its own
  } cases[] = {
      {"missing", [](const std::string&) {}, notInstalled, "is missing"},
      {"a dangling link", [](const std::string& p) { symlink("/nonexistent/R", p.c_str()); },
       notInstalled, "is missing"},
      {"a folder", [](const std::string& p) { mkdir(p.c_str(), 0700); }, notRun,
       "is a folder, not a file"},
      {"not executable",
       [](const std::string& p) {
         std::ofstream(p) << "#!/bin/sh\n";
         chmod(p.c_str(), 0600);
       },
       notRun, "is not executable"},
      {"not a file", [](const std::string& p) { mkfifo(p.c_str(), 0700); }, notRun,
       "is not a file"},
      {"an executable file",
       [](const std::string& p) {
         std::ofstream(p) << "#!/bin/sh\n";
         chmod(p.c_str(), 0700);
       },
       notRun, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    cli_test::ScratchFolder settingsFolder, homeFolder;
    const std::string settings = settingsFolder.Path(), home = homeFolder.Path();
    mkdir((home + "/bin").c_str(), 0700);
    std::ofstream(settings + "/RPluginSettings.ini")
        << "[Settings]\nRVersion=4.2.2\nRExePath=" << home << "/\n";
    c.make(home + "/bin/R");
    const std::string expected = c.problem.empty()
                                     ? ""
                                     : "R's program " + home + "/bin/R (RExePath in " + settings +
                                           "/RPluginSettings.ini, plus bin/R) " + c.problem;
    RunMessages messages({settings, "--settings", {}, "/tmp"});
    const std::string added = messages.AddedLine(Msg(3, c.text));
    if (c.text == notInstalled) {
      // After the line on the settings.
      EXPECT_EQ(added.rfind("the settings folder " + settings, 0), 0u) << added;
      EXPECT_EQ(added.substr(added.size() - expected.size() - 2), "; " + expected);
    } else {
      EXPECT_EQ(added, expected);
    }
  }
}

}  // namespace
