// A settings folder whose R home has no executable bin/R, through the command
// and the real plug-in: the plug-in's own error stays as it is, and the
// command's line after it names the program tried and what is wrong with it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "cli_test_support.h"

namespace {

using cli_test::RunProgram;
using cli_test::ScratchFolder;
using cli_test::WriteFile;

TEST(RHome, WithoutAnExecutableProgramTheLineSaysWhatIsWrong) {
  const struct {
    const char* why;
    std::function<void(const std::string& program)> make;
    const char* partText;  // the start of the plug-in's error
    const char* problem;
  } cases[] = {
      {"missing", [](const std::string&) {},
       "Error: The R version \"4.2.2\" is not installed on this system.", "is missing"},
      {"not executable",
       [](const std::string& p) {
         WriteFile(p, "#!/bin/sh\n");
         chmod(p.c_str(), 0600);
       },
       "Error: VorlentProcessManager: Error executing VorlentCmd\n CommandLine: ",
       "is not executable"},
      {"a folder", [](const std::string& p) { mkdir(p.c_str(), 0700); },
       "Error: VorlentProcessManager: Error executing VorlentCmd\n CommandLine: ",
       "is a folder, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchFolder home, settings, work, tmp;
    mkdir(home.File("bin").c_str(), 0700);
    c.make(home.File("bin/R"));
    WriteFile(settings.File("RPluginSettings.ini"),
              "RVersion=4.2.2\nRExePath=" + home.Path() + "\n");
    WriteFile(work.File("tool.R"), "the script\n");
    const cli_test::ProgramResult r =
        RunProgram({VORLENT_RUN, "--plugin", VORLENT_PLUGIN_LIBRARY, "--settings", settings.Path(),
                    "-s", work.File("tool.R")},
                   60, {"TMPDIR=" + tmp.Path()});
    EXPECT_EQ(r.status, 1) << r.err;
    const size_t part = r.err.find(c.partText);
    ASSERT_NE(part, std::string::npos) << r.err;
    const std::string line = "R's program " + home.File("bin/R") + " (RExePath in " +
                             settings.File("RPluginSettings.ini") + ", plus bin/R) " + c.problem;
    const size_t added = r.err.find(line);
    EXPECT_NE(added, std::string::npos) << r.err;
    EXPECT_GT(added, part) << "after the plug-in's error";
  }
}

}  // namespace
