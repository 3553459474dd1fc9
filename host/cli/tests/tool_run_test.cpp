#include "host/cli/tool_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// However much the tool says, the command keeps only the first and the last
// messages for the report page, which says how many it left out; stdout shows
// them all as they come.
TEST(ToolRun, AReportPageKeepsTheFirstAndLastMessagesAndCountsTheRest) {
  Fixture f;
  std::string in = f.dir.File("in.csv");
  WriteFile(in, kInput);
  auto r = f.Run({"-s", f.script("chatty"), "-i", in, "-o", "Graph=" + f.dir.File("page.html")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Info: line 1\nInfo: line 2\n"), std::string::npos);
  EXPECT_NE(r.out.find("Info: line 5000\n"), std::string::npos);
  EXPECT_NE(r.out.find("Info: line 10000\nInfo: echoed 3 records"), std::string::npos);

  std::string page = ReadFile(f.dir.File("page.html"));
  auto at = [&](const std::string& text) { return page.find(text); };
  // 10,001 messages: lines 1 to 2000 kept, then 6,001 left out, then lines
  // 8002 to 10000 and the tool's own.
  EXPECT_NE(at("</span> line 2000</li>"), std::string::npos);
  EXPECT_EQ(at("</span> line 2001</li>"), std::string::npos);
  EXPECT_EQ(at("</span> line 8001</li>"), std::string::npos);
  const size_t note = at(">6001 messages are left out here");
  ASSERT_NE(note, std::string::npos) << page.substr(0, 2000);
  EXPECT_LT(at("</span> line 1</li>"), at("</span> line 2000</li>"));
  EXPECT_LT(at("</span> line 2000</li>"), note);
  EXPECT_LT(note, at("<li class=\"info\" value=\"8002\"><span class=\"status\">Info</span> "
                     "line 8002</li>"));
  EXPECT_LT(at("</span> line 10000</li>"), at("</span> echoed 3 records</li>"));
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

TEST(ToolRun, DatabaseFilesOfEveryRecordCountReadBack) {
  Fixture f;
  std::string many = "n\n";
  for (int i = 0; i < 70000; ++i) many += std::to_string(i) + "\n";
  for (const std::string& csv : {std::string("id,name\n"), std::string("id\n7\n"), many}) {
    WriteFile(f.dir.File("in.csv"), csv);
    auto r =
        f.Run({"-s", f.script("echo"), "-i", f.dir.File("in.csv"), "-o", f.dir.File("db.vqdb")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = f.Run({"-s", f.script("echo"), "-i", f.dir.File("db.vqdb"), "-o", f.dir.File("back.csv")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(f.dir.File("back.csv")), csv) << csv.substr(0, 10);
  }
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

// An input that can be read only once (a pipe, process substitution, /dev/stdin,
// a named FIFO) gives every record, as the file itself does, and leaves no
// copy behind in the temp folder.
TEST(ToolRun, InputsThatAreStreamsGiveEveryRecord) {
  Fixture f;
  std::string in = f.dir.File("in.csv");
  WriteFile(in, kInput);
  auto r = f.Run({"-s", f.script("echo"), "-i", in, "-o", f.dir.File("db.vqdb")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string temp = f.dir.File("temp");
  mkdir(temp.c_str(), 0700);
  std::string run = std::string("'") + VORLENT_RUN + "' --plugin '" + FAKE_TOOL_PLUGIN +
                    "' --temp '" + temp + "' -s '" + f.script("echo") + "' -o '" +
                    f.dir.File("out.csv") + "' -i ";
  const struct {
    std::string shell;
    const char* why;
  } cases[] = {
      {run + "<(cat '" + in + "')", "process substitution"},
      {"cat '" + in + "' | " + run + "/dev/stdin", "a pipe as /dev/stdin"},
      {"mkfifo '" + f.dir.File("fifo.csv") + "' && (timeout 60 dd status=none if='" + in +
           "' of='" + f.dir.File("fifo.csv") + "' &) && " + run + "'" + f.dir.File("fifo.csv") +
           "'",
       "a named FIFO"},
      {"mkfifo '" + f.dir.File("fifo.vqdb") + "' && (timeout 60 dd status=none if='" +
           f.dir.File("db.vqdb") + "' of='" + f.dir.File("fifo.vqdb") + "' &) && " + run + "'" +
           f.dir.File("fifo.vqdb") + "'",
       "a database file through a named FIFO"},
  };
  for (const auto& c : cases) {
    ::unlink(f.dir.File("out.csv").c_str());
    auto r = RunProgram({"bash", "-c", c.shell}, 60);
    EXPECT_EQ(r.status, 0) << c.why << ": " << r.err;
    EXPECT_NE(r.out.find("Output1: 3 records"), std::string::npos) << c.why << ": " << r.out;
    EXPECT_EQ(ReadFile(f.dir.File("out.csv")), kInput) << c.why;
    EXPECT_EQ(cli_test::FolderEntries(temp), std::vector<std::string>()) << c.why;
  }

  // A damaged database file through a FIFO is named as the user named it.
  std::string fifo = f.dir.File("bad.vqdb");
  WriteFile(f.dir.File("bad-bytes"), std::string(600, 'x'));
  r = RunProgram(
      {"bash", "-c",
       "mkfifo '" + fifo + "' && (timeout 60 dd status=none if='" + f.dir.File("bad-bytes") +
           "' of='" + fifo + "' &) && " + run + "'" + fifo + "'"},
      60);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Error: " + fifo + ": " + fifo + " \nThe FileID does not match"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(cli_test::FolderEntries(temp), std::vector<std::string>());
}

// A temp folder that cannot be used is named before anything is made.
TEST(ToolRun, AnUnusableTempFolderIsNamedAndNothingIsLeft) {
  Fixture f;
  std::string in = f.dir.File("in.csv");
  WriteFile(in, kInput);
  WriteFile(f.dir.File("a-file"), "x");
  const struct {
    std::vector<std::string> temp;  // options
    std::vector<std::string> env;
    std::string says;
  } cases[] = {
      {{"--temp", f.dir.File("missing")},
       {},
       "the temp folder " + f.dir.File("missing") + ": No such file or directory"},
      {{"--temp", f.dir.File("a-file")},
       {},
       "the temp folder " + f.dir.File("a-file") + ": Not a directory"},
      {{},
       {"TMPDIR=" + f.dir.File("missing")},
       "the temp folder " + f.dir.File("missing") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {
        VORLENT_RUN, "--plugin", FAKE_TOOL_PLUGIN,     "-s", f.script("echo"), "-i",
        in,          "-o",       f.dir.File("out.csv")};
    args.insert(args.end(), c.temp.begin(), c.temp.end());
    auto r = RunProgram(args, 60, c.env);
    EXPECT_EQ(r.status, 1) << c.says << ": " << r.err;
    EXPECT_NE(r.err.find("Error: " + c.says), std::string::npos) << r.err;
    EXPECT_EQ(f.Others({"in.csv", "echo.R", "a-file"}), std::vector<std::string>()) << c.says;
  }
}

// Without a settings folder the run writes settings of its own for the R on the
// PATH (found as the shell finds it), and removes them when it ends.
TEST(ToolRun, WithoutASettingsFolderTheROnThePathIsUsed) {
  Fixture f;
  auto program = [&](const std::string& folder, const std::string& body) {
    mkdir(f.dir.File(folder).c_str(), 0700);
    WriteFile(f.dir.File(folder + "/R"), "#!/bin/sh\n" + body);
    chmod(f.dir.File(folder + "/R").c_str(), 0755);
    return f.dir.File(folder);
  };
  std::string home = f.dir.File("rhome");
  ASSERT_EQ(system(("mkdir -p '" + home + "/library/base'").c_str()), 0);
  WriteFile(home + "/library/base/DESCRIPTION", "Package: base\nVersion: 9.8.7\nPriority: base\n");
  std::string good = program("bin", "[ \"$1\" = RHOME ] && echo '" + home + "'\n");
  std::string failing = program("bin-failing", "exit 1\n");
  std::string homeless = program("bin-homeless", "echo /nonexistent\n");
  std::string temp = f.dir.File("temp");
  mkdir(temp.c_str(), 0700);
  const struct {
    std::string path;
    int status;
    std::string says;
  } cases[] = {
      {"/nonexistent:" + good, 0, "Info: settings in " + temp + "/vorlent-engine-"},
      {"/nonexistent", 1,
       "Error: R was not found on the PATH: install R, or name a settings "
       "folder that holds RPluginSettings.ini with --settings or "
       "VORLENT_SETTINGS"},
      {failing, 1, "Error: " + failing + "/R RHOME did not name R's home"},
      {homeless, 1, "Error: R's version was not found in /nonexistent/library/base/DESCRIPTION"},
  };
  for (const auto& c : cases) {
    auto r = RunProgram({VORLENT_RUN, "--plugin", FAKE_TOOL_PLUGIN, "--temp", temp, "-s",
                         f.script("settings"), "-o", f.dir.File("out.csv")},
                        60, {"PATH=" + c.path, "VORLENT_SETTINGS="});
    EXPECT_EQ(r.status, c.status) << c.path << ": " << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.out.find("/settings:\n[Settings]\nRVersion=9.8.7\nRExePath=" + home + "\n"),
                std::string::npos)
          << r.out;
    }
    EXPECT_EQ(cli_test::FolderEntries(temp), std::vector<std::string>()) << c.path;
  }
}

// Where writing an output fails, the message names the output's file.
TEST(ToolRun, AnOutputThatCannotBeWrittenIsNamed) {
  Fixture f;
  std::string in = f.dir.File("in.csv");
  WriteFile(in, kInput);
  for (const std::string name : {"out.vqdb", "out.csv"}) {
    // Files may not grow: every write fails with "File too large".
    std::string shell = "ulimit -f 0; trap '' XFSZ; exec '" + std::string(VORLENT_RUN) +
                        "' --plugin '" + FAKE_TOOL_PLUGIN + "' --settings '" + f.dir.Path() +
                        "' -s '" + f.script("echo") + "' -i '" + in + "' -o '" + f.dir.File(name) +
                        "'";
    auto r = RunProgram({"bash", "-c", shell}, 60);
    EXPECT_EQ(r.status, 1) << name << ": " << r.err;
    EXPECT_NE(r.err.find("Error: " + f.dir.File(name) + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::strerror(EFBIG)), std::string::npos) << r.err;
    EXPECT_EQ(f.Others({"in.csv", "echo.R"}), std::vector<std::string>()) << name;
  }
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
