// The install command with this build's payload: the R package's archive goes
// into <R>/src and is installed into <R>/library, where R loads it; removal
// takes it all away again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/tests/setup_test_support.h"

using namespace setup_test;

namespace {

const std::string kInstallCommand = VORLENT_INSTALL_COMMAND;
const fs::path kBuild = VORLENT_BUILD_DIR;

TEST(SetupRPackage, InstallsTheArchiveIntoRsLibraryAndRemovesIt) {
  Scratch s;
  const fs::path engine = s.Root() / "Engine";
  WriteText(engine / "bin" / "VorlentEngineCmd", "#!/bin/sh\n");
  const Snapshot before = Snap(engine);
  // The package compiles a few files at a time, as the build does.
  const std::vector<std::string> env = {"BUILD_DIR=" + kBuild.string(), "MAKEFLAGS=-j4"};

  SetupRun run = RunSetup(kInstallCommand,
                          {"VORLENTDIR=\"" + (engine / "bin").string() + "\"", "CALL_FINISH=FALSE"},
                          s.Root(), env);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  fs::path r;
  for (const auto& e : fs::directory_iterator(engine))
    if (e.path().filename().string().rfind("R-", 0) == 0) r = e.path();
  ASSERT_FALSE(r.empty());
  bool archive = false;
  for (const auto& e : fs::directory_iterator(r / "src"))
    archive |= e.path().filename().string().rfind("VorlentRBridge_", 0) == 0;
  EXPECT_TRUE(archive) << "the source archive is kept";
  ASSERT_TRUE(fs::exists(r / "library" / "VorlentRBridge" / "DESCRIPTION"));

  // R finds the package in the installed library and loads its native part.
  WriteText(s.Root() / "load.sh",
            "R_LIBS=\"$1\" exec R --no-echo --vanilla -e "
            "'library(VorlentRBridge); cat(is.loaded(\"ReadVQDBStreaming\"))'\n");
  SetupRun load = RunSetup((s.Root() / "load.sh").string(), {(r / "library").string()}, s.Root());
  EXPECT_EQ(load.exitCode, 0) << load.err;
  EXPECT_EQ(load.out, "TRUE");

  run = RunSetup(kInstallCommand, {"VORLENTDIR=" + engine.string(), "REMOVE=TRUE"}, s.Root(), env);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Snap(engine), before);
}

}  // namespace
