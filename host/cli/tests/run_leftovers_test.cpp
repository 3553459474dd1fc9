// What a run leaves and who takes it back: the private folder named after
// the run's process with its list of what the run made, the next run's
// reclaim of a dead run's folders (and only a dead run's), and the forced
// stop's kill, which picks the run's processes by ancestry.
#include "host/cli/run_leftovers.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "cli_test_support.h"
#include "host/cli/dead_runs.h"
#include "host/cli/private_temp_folder.h"
#include "platform/process_table.h"

namespace {

using cli_test::Exists;
using cli_test::FolderEntries;
using cli_test::ReadFile;
using cli_test::ScratchFolder;
using cli_test::WriteFile;
using VorlentCli::PrivateTempFolder;
using VorlentCli::RunLeftovers;

// The id of a process that has ended and been reaped.
pid_t GonePid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A folder as a run of the command leaves it when it is killed: named after
// its process, with the list of what it made elsewhere.
std::string LeaveRunFolder(const std::string& parent, pid_t pid, uint64_t start,
                           const std::vector<std::string>& made) {
  const std::string folder =
      parent + "/vorlent-run-" + std::to_string(pid) + "-" + std::to_string(start) + "-AbC123";
  mkdir(folder.c_str(), 0700);
  mkdir((folder + "/vorlent-pipes-x1Y2z3").c_str(), 0700);
  mkfifo((folder + "/vorlent-pipes-x1Y2z3/pipe_In").c_str(), 0600);
  std::string list = folder + '\0';
  for (const std::string& m : made) list += m + '\0';
  WriteFile(folder + "/made", list);
  return folder;
}

// An engine folder with a cache file, and a hidden output, elsewhere.
std::vector<std::string> LeaveMade(const std::string& where, const std::string& tag) {
  const std::string engine = where + "/vorlent-engine-" + tag;
  mkdir(engine.c_str(), 0700);
  WriteFile(engine + "/vorlent_1", std::string(1000, 'c'));
  const std::string hidden = where + "/.out.csv." + tag;
  WriteFile(hidden, "partial");
  return {engine, hidden};
}

TEST(ReclaimDeadRuns, TakesBackWhatOnlyADeadRunLeft) {
  ScratchFolder tmp, elsewhere, kept;
  const pid_t self = getpid();
  const uint64_t start = KBT::ProcessTable::StartTimeOf(self);
  const struct {
    const char* why;
    pid_t pid;
    uint64_t start;
    bool reclaimed;
  } cases[] = {
      {"its process is gone", GonePid(), 12345, true},
      {"its id now names a later process", self, start + 1, true},
      {"its process still runs", self, start, false},
  };
  std::vector<std::string> folders, made;
  int n = 0;
  for (const auto& c : cases) {
    const std::vector<std::string> m = LeaveMade(elsewhere.Path(), "r" + std::to_string(n++));
    folders.push_back(LeaveRunFolder(tmp.Path(), c.pid, c.start, m));
    made.insert(made.end(), m.begin(), m.end());
  }
  // Not a run folder of this kind, a link named like one, a relative path on
  // a dead run's list: all stay.
  const std::string other = tmp.File("vorlent-run-Xy12Zq");
  mkdir(other.c_str(), 0700);
  const std::string target = kept.File("target");
  mkdir(target.c_str(), 0700);
  WriteFile(target + "/made", kept.File("precious") + '\0');
  WriteFile(kept.File("precious"), "keep me");
  const std::string link = tmp.File("vorlent-run-" + std::to_string(GonePid()) + "-1-LnK456");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  chdir(kept.Path().c_str());
  WriteFile(kept.File("relative"), "keep me too");
  LeaveRunFolder(tmp.Path(), GonePid(), 1, {"relative"});

  EXPECT_EQ(VorlentCli::ReclaimDeadRuns(tmp.Path()), 3);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].why);
    EXPECT_EQ(!Exists(folders[i]), cases[i].reclaimed);
    EXPECT_EQ(!Exists(made[2 * i]), cases[i].reclaimed) << "the engine folder";
    EXPECT_EQ(!Exists(made[2 * i + 1]), cases[i].reclaimed) << "the hidden output";
  }
  EXPECT_TRUE(Exists(other));
  EXPECT_TRUE(Exists(link));
  EXPECT_EQ(ReadFile(kept.File("precious")), "keep me");
  EXPECT_EQ(ReadFile(kept.File("relative")), "keep me too");
  std::vector<std::string> left = FolderEntries(tmp.Path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left.size(), 3u);  // the live run's, the other kind, the link
  EXPECT_EQ(VorlentCli::ReclaimDeadRuns(tmp.Path()), 0);
}

// A run folder whose name does not tell its process's start stays: its run
// may still be at work. A dead run's commit that had moved a replaced file
// aside: the file goes back where nothing stands, else it goes.
TEST(ReclaimDeadRuns, KeepsAnUnknownStartAndPutsBackWhatAnOutputReplaced) {
  ScratchFolder tmp, out;
  const pid_t gone = GonePid();
  const std::string unknown = LeaveRunFolder(tmp.Path(), gone, 0, {});
  const std::string tag = ".vorlent-run-" + std::to_string(gone) + "-12345-QwE123";
  const std::string hiddenA = out.File(".a.csv" + tag), hiddenB = out.File(".b.csv" + tag);
  WriteFile(hiddenA, "a new");
  WriteFile(hiddenA + ".replaced", "a before");
  WriteFile(out.File("b.csv"), "b new");  // put in place before the run was killed
  WriteFile(hiddenB + ".replaced", "b before");
  LeaveRunFolder(tmp.Path(), gone, 12345, {hiddenA, hiddenB});

  EXPECT_EQ(VorlentCli::ReclaimDeadRuns(tmp.Path()), 1);
  EXPECT_TRUE(Exists(unknown));
  EXPECT_EQ(ReadFile(out.File("a.csv")), "a before");
  EXPECT_EQ(ReadFile(out.File("b.csv")), "b new");
  std::vector<std::string> left = FolderEntries(out.Path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.csv", "b.csv"}));
}

TEST(PrivateTempFolder, IsNamedAfterTheRunAndListsWhatItMade) {
  ScratchFolder tmp, elsewhere;
  const char* before = getenv("TMPDIR");
  const std::string previous = before ? before : "";
  setenv("TMPDIR", tmp.Path().c_str(), 1);
  std::string path;
  {
    PrivateTempFolder folder;
    path = folder.Path();
    EXPECT_EQ(getenv("TMPDIR"), path);
    EXPECT_EQ(path.rfind(tmp.Path() + "/vorlent-run-", 0), 0u) << path;
    pid_t pid = 0;
    uint64_t start = 0;
    ASSERT_TRUE(PrivateTempFolder::OwnerOf(path.substr(path.rfind('/') + 1), &pid, &start));
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(start, KBT::ProcessTable::StartTimeOf(getpid()));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    chdir(elsewhere.Path().c_str());
    RunLeftovers::Get().Add("relative.csv");
    RunLeftovers::Get().Add("/abs/engine");
    EXPECT_EQ(RunLeftovers::ReadList(path + "/made"),
              (std::vector<std::string>{path, elsewhere.File("relative.csv"), "/abs/engine"}));
    // A live run's folder is not reclaimed.
    EXPECT_EQ(VorlentCli::ReclaimDeadRuns(tmp.Path()), 0);
    EXPECT_TRUE(Exists(path));
  }
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(getenv("TMPDIR"), tmp.Path());
  if (before)
    setenv("TMPDIR", previous.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST(PrivateTempFolder, KnowsTheNamesOfItsKind) {
  const struct {
    const char* name;
    bool ours;
    pid_t pid;
    uint64_t start;
  } cases[] = {
      {"vorlent-run-123-456-AbC123", true, 123, 456},
      {"vorlent-run-1-0-zzzzzz", true, 1, 0},
      {"vorlent-run-AbC123", false, 0, 0},
      {"vorlent-run-123-456-AbC12", false, 0, 0},
      {"vorlent-run-123-456-AbC1234", false, 0, 0},
      {"vorlent-run-0-456-AbC123", false, 0, 0},
      {"vorlent-run--456-AbC123", false, 0, 0},
      {"vorlent-run-12a-456-AbC123", false, 0, 0},
      {"vorlent-run-99999999999-1-AbC123", false, 0, 0},
      {"vorlent-run-123-456-AbC.23", false, 0, 0},
      {"vorlent-pipes-123-456-AbC123", false, 0, 0},
  };
  for (const auto& c : cases) {
    pid_t pid = 0;
    uint64_t start = 0;
    EXPECT_EQ(PrivateTempFolder::OwnerOf(c.name, &pid, &start), c.ours) << c.name;
    if (!c.ours) continue;
    EXPECT_EQ(pid, c.pid) << c.name;
    EXPECT_EQ(start, c.start) << c.name;
  }
}

bool Gone(pid_t pid) {
  KBT::ProcessEntry e;
  return !KBT::ReadProcessEntry(pid, &e) || !e.IsLive();
}

std::vector<pid_t> Pids(const std::string& text) {
  std::vector<pid_t> pids;
  std::istringstream in(text);
  long v;
  while (in >> v) pids.push_back(static_cast<pid_t>(v));
  return pids;
}

std::vector<pid_t> WaitForPids(const std::string& file, size_t count) {
  for (int i = 0; i < 10000; ++i) {
    const std::string text = ReadFile(file);
    if (!text.empty() && text.back() == '\n' && Pids(text).size() >= count) return Pids(text);
    usleep(1000);
  }
  return {};
}

pid_t Start(const std::string& script) {
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t pid = -1;
  posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
  return pid;
}

// The run's processes are found by their descent from the program (which
// is their subreaper), in a session of their own too; a stranger whose
// command line names the run's folder is not one of them.
TEST(RunLeftovers, KillProcessesEndsEveryDescendantAndNoStranger) {
  ScratchFolder dir;
  RunLeftovers::BecomeReaper();
  RunLeftovers::Get().Add(dir.Path());
  // A stranger naming the run's folder: the test hands it to init (it is
  // not the reaper while the stranger's parent ends).
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
  const pid_t starter =
      Start("setsid sh -c 'sleep 60; : " + dir.File("x") + "' & echo $! >" + dir.File("stranger"));
  waitpid(starter, nullptr, 0);
  std::vector<pid_t> stranger = WaitForPids(dir.File("stranger"), 1);
  ASSERT_EQ(stranger.size(), 1u);
  RunLeftovers::BecomeReaper();
  const pid_t child = Start("sleep 60 & a=$!; setsid sleep 60 & b=$!; sh -c 'sleep 60 & echo $! >" +
                            dir.File("orphan") + "'; echo $a $b $(cat " + dir.File("orphan") +
                            ") >" + dir.File("pids") + "; wait");
  std::vector<pid_t> family = WaitForPids(dir.File("pids"), 3);
  ASSERT_EQ(family.size(), 3u);
  family.push_back(child);
  for (pid_t p : family) ASSERT_FALSE(Gone(p)) << p;
  RunLeftovers::Get().KillProcesses();
  for (pid_t p : family) EXPECT_TRUE(Gone(p)) << "process " << p << " of the run runs on";
  EXPECT_FALSE(Gone(stranger[0])) << "a stranger was killed";
  kill(-stranger[0], SIGKILL);  // its session's group
  // EndProcesses reaps what is left: no child of the program stays behind.
  RunLeftovers::Get().EndProcesses();
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
