// The command over the real plug-in and R, killed with SIGKILL while R is
// blocked in a FIFO open, computes without printing, or has a child of its
// own: R, its front end and what it started end within seconds. And a
// background process that the script starts in a session of its own does
// not outlive a run that ends well. An R killed by signal 9 is said to be.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../killed_run.h"

namespace {

using cli_test::Gone;
using cli_test::GoneWithin;
using cli_test::Replace;
using cli_test::RunProgram;
using cli_test::ScratchFolder;
using cli_test::WriteFile;

struct Case {
  const char* name;
  const char* script;  // writes R's id and the ids of its children to PIDS
  size_t watched;
};

const Case kCases[] = {
    {"BlockedInAFifoOpen",
     "writeLines(as.character(Sys.getpid()), 'PIDS')\n"
     "con <- file('FIFO', open = 'r', raw = TRUE)\n",
     1},
    {"ComputingInALoop",
     "writeLines(as.character(Sys.getpid()), 'PIDS')\n"
     "repeat {}\n",
     1},
    {"WithABackgroundChild",
     "system(paste('sleep 77 & echo', Sys.getpid(), '$! >PIDS'))\n"
     "repeat {}\n",
     2},
    {"WithAChildInASessionOfItsOwn",
     "system(paste('setsid sleep 78 & echo', Sys.getpid(), '$! >PIDS'))\n"
     "repeat {}\n",
     2},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class KillRun : public testing::Test {
 protected:
  void SetUp() override {
    auto version = RunProgram({"Rscript", "-e", "cat(format(getRversion()))"}, 60);
    ASSERT_EQ(version.status, 0) << version.err;
    WriteFile(settings_.File("RPluginSettings.ini"),
              "[Settings]\nRVersion=" + version.out + "\nRExePath=" VORLENT_R_HOME "\n");
  }

  std::vector<std::string> Command(const std::string& script) {
    WriteFile(work_.File("tool.R"), Replace(Replace(script, "PIDS", pids_), "FIFO", fifo_));
    return {VORLENT_RUN,
            "--plugin",
            VORLENT_PLUGIN_LIBRARY,
            "--settings",
            settings_.Path(),
            "-s",
            work_.File("tool.R"),
            "-o",
            "1=" + work_.File("out.csv")};
  }

  ScratchFolder settings_, work_, tmp_, marks_;
  const std::string pids_ = marks_.File("pids");
  const std::string fifo_ = marks_.File("fifo");
};

class KillRunAt : public KillRun, public testing::WithParamInterface<Case> {};

TEST_P(KillRunAt, EndsRAndAllItStarted) {
  const Case& c = GetParam();
  ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
  const cli_test::KilledRun run =
      cli_test::RunAndKill(Command(c.script), tmp_.Path(), pids_, c.watched, 300, 240);
  ASSERT_FALSE(run.watched.empty()) << "the moment never came\n"
                                    << run.result.out << run.result.err;
  // R, its children, and R's front end (and the guardian) above it.
  EXPECT_GT(run.watched.size(), c.watched + 1);
  for (pid_t p : run.watched) EXPECT_TRUE(GoneWithin(p, 5000)) << "process " << p << " runs on";
  for (pid_t p : run.watched)
    if (!Gone(p)) kill(p, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(WhileR, KillRunAt, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(KillRun, ABackgroundProcessInASessionOfItsOwnDoesNotOutliveTheRun) {
  const cli_test::ProgramResult r =
      RunProgram(Command("system(\"setsid sh -c 'echo $$ >PIDS; exec sleep 77' &\")\n"
                         "while (!file.exists('PIDS') || length(readLines('PIDS', warn = FALSE)) "
                         "== 0) Sys.sleep(0.01)\n"
                         "write.Vorlent(data.frame(x = 1:3), 1)\n"),
                 240, {"TMPDIR=" + tmp_.Path()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<pid_t> background = cli_test::PidsIn(pids_);
  ASSERT_EQ(background.size(), 1u);
  // The command has waited for the guardian, which reaped it.
  EXPECT_TRUE(Gone(background[0])) << "process " << background[0] << " outlives the run";
  if (!Gone(background[0])) kill(background[0], SIGKILL);
  EXPECT_EQ(cli_test::FolderEntries(tmp_.Path()), std::vector<std::string>());
}

// R ended by SIGKILL, as the kernel's out-of-memory killer ends it: the
// plug-in's error stays, and the command's next line says the signal.
TEST_F(KillRun, AnRKilledBySignal9IsSaidToBe) {
  const cli_test::ProgramResult r = RunProgram(
      Command("cat('working\\n')\ntools::pskill(Sys.getpid(), tools::SIGKILL)\nSys.sleep(30)\n"),
      240, {"TMPDIR=" + tmp_.Path()});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Error: The R.exe exit code (137) indicated an error.\n"
                       "Error: R was ended by signal 9 (Killed).\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(cli_test::FolderEntries(tmp_.Path()), std::vector<std::string>());
}

}  // namespace
