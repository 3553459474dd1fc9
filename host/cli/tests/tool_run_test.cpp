#include "host/cli/tool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cli_test_support.h"

namespace {

using cli_test::Exists;
using cli_test::ReadFile;
using cli_test::RunProgram;
using cli_test::ScratchFolder;
using cli_test::WriteFile;

const char* kInput = "id,name,at\n1,\"a, b\",2024-01-02\n2,,2024-01-03\n3,c,\n";

struct Fixture {
  ScratchFolder dir;
  std::string script(const char* mode) {
    std::string path = dir.File(std::string(mode) + ".R");
    WriteFile(path, mode);
    return path;
  }
  cli_test::ProgramResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {VORLENT_RUN, "--plugin", FAKE_TOOL_PLUGIN});
    return RunProgram(args, 60);
  }
  // Files other than the given ones: a leftover temporary output shows here.
  std::vector<std::string> Others(std::vector<std::string> known) {
    std::vector<std::string> extra;
    for (const auto& n : cli_test::FolderEntries(dir.Path()))
      if (std::find(known.begin(), known.end(), n) == known.end()) extra.push_back(n);
    return extra;
  }
};

TEST(ToolRun, ASucceedingRunWritesEveryOutputItWasSentAndSaysSo) {
  Fixture f;
  std::string in = f.dir.File("in.csv");
  WriteFile(in, kInput);
  auto r = f.Run({"-s", f.script("echo"), "-i", in, "-o", "1=" + f.dir.File("out.csv"), "-o",
                  "Graph=" + f.dir.File("page.html"), "-o", "3=" + f.dir.File("none.csv")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(f.dir.File("out.csv")),
            "id,name,at\n1,\"a, b\",2024-01-02\n2,,2024-01-03\n3,c,\n");
  EXPECT_NE(r.out.find("Info: echoed 3 records"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Output1: 3 records -> " + f.dir.File("out.csv")), std::string::npos);
  EXPECT_NE(r.out.find("Output2: 1 graph -> "), std::string::npos);
  EXPECT_NE(r.out.find("Output3: the tool sent nothing"), std::string::npos);
  EXPECT_NE(r.out.find("Done in"), std::string::npos);
  EXPECT_FALSE(Exists(f.dir.File("none.csv")));
  EXPECT_EQ(f.Others({"in.csv", "echo.R", "out.csv", "page.html"}), std::vector<std::string>());

  std::string page = ReadFile(f.dir.File("page.html"));
  EXPECT_NE(page.find("echoed 3 records"), std::string::npos);
  cli_test::DecodedImages d = cli_test::LoadPageInChromium(f.dir.File("page.html"));
  EXPECT_EQ(d.total, 1) << d.diagnostics;
  EXPECT_EQ(d.decoded, 1) << d.diagnostics;
}

TEST(ToolRun, GraphsInACsvFileGetAHint) {
  Fixture f;
  auto r = f.Run({"-s", f.script("echo"), "-o", "Graph=" + f.dir.File("graphs.csv")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Output2: 1 graph -> " + f.dir.File("graphs.csv") +
                       " (name the file .html to see them)"),
            std::string::npos)
      << r.out;
}

TEST(ToolRun, TypedHeadersCarryTheInferredTypes) {
  Fixture f;
  std::string in = f.dir.File("in.csv");
  WriteFile(in, kInput);
  auto r = f.Run({"-s", f.script("echo"), "-i", in, "-o", f.dir.File("out.csv"), "--typed-header"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string out = ReadFile(f.dir.File("out.csv"));
  EXPECT_EQ(out.substr(0, out.find('\n')), "id:Int32,name:V_WString(1073741823),at:Date");
}

TEST(ToolRun, DatabaseFilesAreWrittenAndReadBack) {
  Fixture f;
  std::string in = f.dir.File("in.csv");
  WriteFile(in, kInput);
  auto r = f.Run({"-s", f.script("echo"), "-i", in, "-o", f.dir.File("out.vqdb")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = f.Run({"-s", f.script("echo"), "-i", f.dir.File("out.vqdb"), "-o", f.dir.File("back.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(f.dir.File("back.csv")), kInput);

  WriteFile(f.dir.File("bad.vqdb"), std::string(600, 'x'));
  r = f.Run({"-s", f.script("echo"), "-i", f.dir.File("bad.vqdb"), "-o", f.dir.File("x.csv")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(f.dir.File("bad.vqdb") + ": "), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(f.dir.File("x.csv")));
}

TEST(ToolRun, AFailedRunLeavesNoOutputAndOldFilesAlone) {
  Fixture f;
  std::string in = f.dir.File("in.csv");
  WriteFile(in, kInput);
  WriteFile(f.dir.File("out.csv"), "from before\n");
  auto r = f.Run({"-s", f.script("fail"), "-i", in, "-o", f.dir.File("out.csv"), "-o",
                  "2=" + f.dir.File("page.html")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: the script stopped: something is wrong"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("The run failed"), std::string::npos);
  EXPECT_EQ(ReadFile(f.dir.File("out.csv")), "from before\n");
  EXPECT_FALSE(Exists(f.dir.File("page.html")));
  EXPECT_EQ(f.Others({"in.csv", "fail.R", "out.csv"}), std::vector<std::string>());
}

TEST(ToolRun, BadInputAndBadUseStopWithAClearMessage) {
  Fixture f;
  WriteFile(f.dir.File("wide.csv"), "a,b\n1,2\n3,4,5\n");
  WriteFile(f.dir.File("typed.csv"), "a:Int32\n1\nx\n");
  WriteFile(f.dir.File("in.csv"), kInput);
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"-s", f.script("echo"), "-i", f.dir.File("wide.csv"), "-o", f.dir.File("out.csv")},
       f.dir.File("wide.csv") + ":3:3: the row has 3 fields, the header 2"},
      {{"-s", f.script("echo"), "-i", f.dir.File("typed.csv"), "-o", f.dir.File("out.csv")},
       f.dir.File("typed.csv") + ":3:1: the value \"x\" of column \"a\" is not an integer"},
      {{"-s", f.script("echo"), "-i", f.dir.File("missing.csv"), "-o", f.dir.File("out.csv")},
       f.dir.File("missing.csv") + ": No such file or directory"},
      {{"-s", f.dir.File("missing.R")}, f.dir.File("missing.R") + ": No such file or directory"},
      {{"-s", f.script("refuse"), "-o", f.dir.File("out.csv")},
       "Error: This tool has not been configured."},
      {{"-s", f.script("echo"), "-i", f.dir.File("in.csv"), "-o",
        f.dir.File("no/such/folder/out.csv")},
       f.dir.File("no/such/folder/out.csv") + ": cannot write there"},
      {{"-s", f.script("echo"), "--bogus"}, "--bogus"},
  };
  for (const auto& c : cases) {
    auto r = f.Run(c.args);
    EXPECT_NE(r.status, 0) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(f.dir.File("out.csv"))) << c.says;
  }
  EXPECT_EQ(f.Others({"wide.csv", "typed.csv", "in.csv", "echo.R", "refuse.R"}),
            std::vector<std::string>());
}

TEST(ToolRun, APlugInThatIsNotThereOrNoLibraryIsNamed) {
  Fixture f;
  WriteFile(f.dir.File("not-a-library.so"), "text");
  for (const std::string& plugin : {f.dir.File("missing.so"), f.dir.File("not-a-library.so")}) {
    auto r = RunProgram(
        {VORLENT_RUN, "--plugin", plugin, "-s", f.script("echo"), "-o", f.dir.File("out.csv")}, 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: " + plugin + ": "), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(f.dir.File("out.csv")));
  }
}

// What the tool sends to an output that no --output names is dropped, and
// the command says so; the run still succeeds.
TEST(ToolRun, WhatGoesToAnUnnamedOutputIsSaidToBeDropped) {
  Fixture f;
  std::string in = f.dir.File("in.csv");
  WriteFile(in, kInput);
  const std::string records =
      "Warning: Output 1 got 3 records but no --output names it; they were dropped.\n";
  const std::string graph =
      "Warning: Output 2 got 1 graph but no --output names it; it was dropped.\n";
  struct Case {
    const char* mode;
    std::vector<std::string> outputs;
    std::string says;  // every line of stderr
    int status;
  } cases[] = {
      {"echo", {"Graph=" + f.dir.File("page.html")}, records, 0},
      {"echo", {"1=" + f.dir.File("out.csv")}, graph, 0},
      {"echo", {"5=" + f.dir.File("five.csv")}, records + graph, 0},
      {"echo", {"1=" + f.dir.File("out.csv"), "2=" + f.dir.File("page.html")}, "", 0},
      {"fail", {"5=" + f.dir.File("five.csv")}, "", 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-s", f.script(c.mode), "-i", in};
    for (const std::string& o : c.outputs) args.insert(args.end(), {"-o", o});
    auto r = f.Run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string warnings;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
      if (line.find("dropped") != std::string::npos) warnings += line + "\n";
    EXPECT_EQ(warnings, c.says) << c.mode << " " << c.outputs[0];
  }
}

TEST(ToolRun, AnInterruptCancelsTheRun) {
  Fixture f;
  VorlentCli::RunOptions o;
  o.script = f.script("cancel");
  o.plugin = FAKE_TOOL_PLUGIN;
  o.outputs = {{"Output1", f.dir.File("out.csv")}};
  FILE* sink = std::fopen("/dev/null", "w");
  VorlentCli::Terminal terminal(sink, sink, false, false, false);
  VorlentCli::g_cancelRequested = 1;
  VorlentCli::RunResult r = VorlentCli::RunTool(o, terminal);
  VorlentCli::g_cancelRequested = 0;
  std::fclose(sink);
  EXPECT_FALSE(r.succeeded);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(VorlentCli::ExitStatus(r), 130);
  EXPECT_FALSE(Exists(f.dir.File("out.csv")));
  EXPECT_EQ(f.Others({"cancel.R"}), std::vector<std::string>());
}

}  // namespace
