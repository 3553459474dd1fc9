// The engine process dies (SIGKILL) while the plug-in runs the real R: R,
// its front end and whatever it started end within seconds, whether R is
// blocked in a FIFO open, computes without printing, or has children of its
// own. The host here is a process of the test's own, forked before it has a
// thread, that loads the plug-in through the stand-in engine and runs a
// tool; unlike the command, it is nobody's reaper.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process_walk.h"
#include "plugin/tests/tool_fixture.h"

namespace {

using namespace plugin_test;

struct Case {
  const char* name;
  const char* script;  // writes R's id and its children's to PIDS
  size_t watched;
};

const Case kCases[] = {
    {"BlockedInAFifoOpen",
     "writeLines(as.character(Sys.getpid()), 'PIDS')\n"
     "con <- file('FIFO', open = 'r', raw = TRUE)\n",
     1},
    {"ComputingInALoop", "writeLines(as.character(Sys.getpid()), 'PIDS')\nrepeat {}\n", 1},
    {"WithChildren",
     "system(paste('sleep 77 & a=$!; setsid sleep 78 & echo', Sys.getpid(), '$a $! >PIDS'))\n"
     "repeat {}\n",
     3},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

std::vector<pid_t> PidsIn(const std::string& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<pid_t> pids;
  const std::string s = text.str();
  if (s.empty() || s.back() != '\n') return pids;
  std::istringstream words(s);
  long v;
  while (words >> v) pids.push_back(static_cast<pid_t>(v));
  return pids;
}

bool Gone(pid_t pid) {
  KBT::ProcessEntry e;
  return !KBT::ReadProcessEntry(pid, &e) || !e.IsLive();
}

bool GoneWithin(pid_t pid, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!Gone(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class HostDeath : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (access("/usr/lib/R/bin/R", X_OK) != 0) GTEST_SKIP() << "R is not installed";
  }
  TempFolder tmp_, marks_;
};

TEST_P(HostDeath, EndsRAndAllItStarted) {
  const Case& c = GetParam();
  const std::string pids = marks_.path() + "/pids", fifo = marks_.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string script = Replace(Replace(c.script, "PIDS", pids), "FIFO", fifo);
  const pid_t host = fork();
  if (host == 0) {
    setenv("TMPDIR", tmp_.path().c_str(), 1);
    setenv("R_LIBS", VORLENT_RLIB, 1);
    setenv("LANGUAGE", "en", 1);
    ToolRun run;
    // The killed host cannot remove its settings folder: the test does.
    std::ofstream(marks_.path() + "/settings") << run.SettingsFolder();
    run.properties = ToolProperties(script);
    if (run.Create()) run.PushAllRecords();
    _exit(0);
  }
  ASSERT_GT(host, 0);
  std::vector<pid_t> watched;
  for (int i = 0; i < 60000 && watched.size() < c.watched; ++i) {
    watched = PidsIn(pids);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // R's front end and the guardian above R.
  KBT::ProcessEntry e;
  for (pid_t p = watched.empty() ? -1 : watched[0];
       KBT::ReadProcessEntry(p, &e) && e.parent != host && e.parent > 1; p = e.parent)
    watched.push_back(e.parent);
  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
  ASSERT_GE(watched.size(), c.watched) << "the moment never came";
  EXPECT_GT(watched.size(), c.watched + 1);
  for (pid_t p : watched) EXPECT_TRUE(GoneWithin(p, 5000)) << "process " << p << " runs on";
  for (pid_t p : watched)
    if (!Gone(p)) kill(p, SIGKILL);
  // The guardian, last to go, has taken the dead host's pipe folder with it
  // (the stand-in engine's own temp folder is the host's to leave).
  for (const std::string& name : Entries(tmp_.path()))
    EXPECT_NE(name.rfind("vorlent-pipes-", 0), 0u) << name << " is left";
  std::string settings;
  std::getline(std::ifstream(marks_.path() + "/settings"), settings);
  if (settings.rfind("/tmp/vorlent-test-", 0) == 0) ScratchDir::RemoveTree(settings);
}

INSTANTIATE_TEST_SUITE_P(WhileR, HostDeath, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
