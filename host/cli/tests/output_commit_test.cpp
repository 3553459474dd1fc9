// The outputs' commit inside a run of the command (over the stand-in plug-in),
// in a child process as the command runs, with its signal watcher: a step
// between two outputs that fails (a hidden file gone, a destination that
// became a folder, a file that cannot be put back), and signals that come
// while the outputs are put in place. Each leaves every destination as it was,
// byte for byte, or every output written, and the last line says which.
#include "host/cli/output_commit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli_test_support.h"
#include "host/cli/hidden_output_names.h"
#include "host/cli/output_file.h"
#include "host/cli/run_signals.h"
#include "host/cli/tool_run.h"
#include "recordlib/error.h"
#include "recordlib/utf8_text.h"

namespace {

using cli_test::ReadFile;
using cli_test::ScratchFolder;
using cli_test::WriteFile;

const char kInput[] = "id,name\n1,a\n2,b\n";

struct ChildRun {
  int status = -1;
  std::string out, err;
};

// The hidden files in the folder whose names start with `prefix`.
std::vector<std::string> Hidden(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& n : cli_test::FolderEntries(folder))
    if (n.compare(0, prefix.size(), prefix) == 0) found.push_back(folder + "/" + n);
  return found;
}

// Waits, a few seconds at most, until the process has taken the signal.
void UntilTaken(int signal) {
  for (int i = 0; i < 50000; ++i) {
    sigset_t pending;
    sigpending(&pending);
    if (!sigismember(&pending, signal)) return;
    usleep(100);
  }
}

class OutputCommit : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_.File("in.csv"), kInput);
    WriteFile(dir_.File("echo.R"), "echo");
    WriteFile(dir_.File("out.csv"), "old records\n");
    WriteFile(dir_.File("page.html"), "old page\n");
  }

  // Runs the command's run and its last lines in a child, with `step` after
  // each output is put in place; stdout and stderr go to files.
  ChildRun Run(const std::function<void(const VorlentCli::OutputFile&)>& step) {
    ChildRun r;
    const std::string out = dir_.File("stdout"), err = dir_.File("stderr");
    pid_t pid = fork();
    if (pid == 0) {
      if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(99);
      VorlentCli::RunSignals signals;
      VorlentCli::RunOptions o;
      o.script = dir_.File("echo.R");
      o.plugin = FAKE_TOOL_PLUGIN;
      o.settingsFolder = dir_.Path();
      o.inputs = {{"#1", dir_.File("in.csv")}};
      o.outputs = {{"Output1", dir_.File("out.csv")}, {"Output2", dir_.File("page.html")}};
      VorlentCli::Terminal terminal(stdout, stderr, false, false, false);
      VorlentCli::SetAfterReplaceForTesting(step);
      VorlentCli::RunResult result = VorlentCli::RunTool(o, terminal);
      signals.RunEnded();
      VorlentCli::ReportRun(result, terminal);
      std::fflush(nullptr);
      _exit(VorlentCli::ExitStatus(result));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }

  // Every file in the folder other than the run's own.
  std::vector<std::string> Left() {
    std::vector<std::string> names;
    for (const std::string& n : cli_test::FolderEntries(dir_.Path()))
      if (n != "in.csv" && n != "echo.R" && n != "stdout" && n != "stderr") names.push_back(n);
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchFolder dir_;
};

std::string LastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

// After Output1 is in place, Output2 cannot be: Output1's destination gets back
// what it held, and nothing is said to be written.
TEST_F(OutputCommit, ALaterStepThatFailsPutsBackWhatWasThere) {
  const struct {
    const char* why;
    std::function<void(ScratchFolder&)> spoil;  // Output2, after Output1 is in place
    std::string says;
  } cases[] = {
      {"its hidden file is gone",
       [](ScratchFolder& d) {
         for (const std::string& h : Hidden(d.Path(), ".page.html.vorlent-run-")) unlink(h.c_str());
       },
       "page.html: cannot write there: No such file or directory"},
      {"its destination became a folder",
       [](ScratchFolder& d) {
         unlink(d.File("page.html").c_str());
         mkdir(d.File("page.html").c_str(), 0700);
       },
       "page.html: cannot write there: Is a directory"},
  };
  for (const auto& c : cases) {
    SetUp();
    ChildRun r = Run([&](const VorlentCli::OutputFile& done) {
      if (done.OutputName() == "Output1") c.spoil(dir_);
    });
    EXPECT_EQ(r.status, 1) << c.why << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.why << ": " << r.err;
    EXPECT_EQ(ReadFile(dir_.File("out.csv")), "old records\n") << c.why;
    EXPECT_EQ(r.out.find("Output1: "), std::string::npos) << c.why << ": " << r.out;
    EXPECT_EQ(LastLine(r.err).find("Error: The run failed after "), 0u) << r.err;
    EXPECT_NE(LastLine(r.err).find("; no output was written."), std::string::npos) << r.err;
    EXPECT_EQ(Left(), (std::vector<std::string>{"out.csv", "page.html"})) << c.why;
    cli_test::RunProgram({"rm", "-rf", dir_.File("page.html")});
  }
}

// When what Output1 replaced cannot be put back either, the command says so,
// and its last line says that Output1 was written.
TEST_F(OutputCommit, WhatCannotBePutBackIsSaid) {
  ChildRun r = Run([&](const VorlentCli::OutputFile& done) {
    if (done.OutputName() != "Output1") return;
    for (const std::string& h : Hidden(dir_.Path(), ".out.csv.vorlent-run-")) unlink(h.c_str());
    for (const std::string& h : Hidden(dir_.Path(), ".page.html.vorlent-run-")) unlink(h.c_str());
  });
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Error: " + dir_.File("out.csv") +
                       ": the file that was there could not be put back: "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(dir_.File("out.csv")), kInput);
  EXPECT_EQ(ReadFile(dir_.File("page.html")), "old page\n");
  EXPECT_NE(r.out.find("Output1: 2 records -> " + dir_.File("out.csv")), std::string::npos)
      << r.out;
  EXPECT_EQ(LastLine(r.err).find("Error: The run failed after "), 0u) << r.err;
  EXPECT_NE(LastLine(r.err).find("; only Output1 was written."), std::string::npos) << r.err;
}

// Signals while the outputs are put in place, once or twice: the commit is
// not left half done, no forced stop cuts it off, and what is said is true:
// both outputs are written, the run succeeded, and the signal came too late.
TEST_F(OutputCommit, SignalsWhileOutputsArePutInPlaceLeaveThemWhole) {
  const std::vector<std::vector<int>> cases = {{SIGINT}, {SIGTERM, SIGINT}, {SIGHUP, SIGTERM}};
  for (const std::vector<int>& signals : cases) {
    SetUp();
    ChildRun r = Run([&](const VorlentCli::OutputFile& done) {
      if (done.OutputName() != "Output1") return;
      for (int s : signals) {
        kill(getpid(), s);
        UntilTaken(s);
      }
      // Time for the watcher to act on the last one.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    const std::string name = signals[0] == SIGINT    ? "SIGINT"
                             : signals[0] == SIGTERM ? "SIGTERM"
                                                     : "SIGHUP";
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(ReadFile(dir_.File("out.csv")), kInput) << name;
    EXPECT_NE(ReadFile(dir_.File("page.html")).find("<html"), std::string::npos) << name;
    EXPECT_NE(r.out.find("Output1: 2 records -> "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Output2: 1 graph -> "), std::string::npos) << r.out;
    EXPECT_EQ(LastLine(r.out).find("Done in "), 0u) << r.out;
    EXPECT_NE(r.err.find("Warning: " + name +
                         " came while the outputs were put in place, too late to cancel the run."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("no output was written"), std::string::npos) << r.err;
    EXPECT_EQ(Left(), (std::vector<std::string>{"out.csv", "page.html"})) << name;
  }
}

// A destination whose hidden file's name still fits but whose kept file's
// name (at the commit, when a file stands there) would not is refused when
// the output is opened, before the run, and leaves nothing.
TEST(OutputFile, ANameTooLongForItsKeptFileIsRefusedBeforeTheRun) {
  ScratchFolder dir;
  const size_t overhead = VorlentCli::HiddenOutputPattern("", "x.csv").size() - 5;
  const std::string name = std::string(255 - overhead - 4, 'n') + ".csv";
  ASSERT_LE(VorlentCli::HiddenOutputPattern("", name).size(), 255u);
  WriteFile(dir.File(name), "there before\n");
  try {
    VorlentCli::OutputFile out("Output1", dir.File(name), false);
    FAIL() << "opened";
  } catch (const KBT::Error& e) {
    EXPECT_NE(KBT::WideToUtf8(e.GetMessage()).find("File name too long"), std::string::npos)
        << KBT::WideToUtf8(e.GetMessage());
  }
  EXPECT_EQ(cli_test::FolderEntries(dir.Path()), std::vector<std::string>{name});
}

}  // namespace
