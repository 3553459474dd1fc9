// A test of whole runs: each test gets a private TMPDIR (where a run makes its
// pipe folder), and after each test nothing of the run is left: no file in
// the engine's temp folder, no process of ours or orphan mentioning the
// test's folder, no pipe folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "plugin/tests/tool_fixture.h"

namespace plugin_test {

class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TMPDIR", tmp_.path().c_str(), 1); }
  void TearDown() override {
    if (!run_) return;
    EXPECT_EQ(Entries(run_->engine.TempFolder()), std::set<std::string>())
        << "the engine's temp folder";
    run_.reset();
    EXPECT_EQ(ChildProcesses(), std::vector<pid_t>()) << "no process of the run is left";
    EXPECT_EQ(ProcessesMentioning(tmp_.path()), std::vector<pid_t>()) << "nor an orphan of it";
    EXPECT_EQ(Entries(tmp_.path()), std::set<std::string>()) << "no pipe folder is left";
  }

  TempFolder tmp_;
  std::unique_ptr<ToolRun> run_;
};

}  // namespace plugin_test
