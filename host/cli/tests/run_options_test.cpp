/*
 * Checks how a command line becomes the options of a run, or a text and an exit code when nothing
 * is to be run. Parse stands in for the program's start: it adds the program's name and passes a
 * fixed default settings folder and plug-in. The tests then look at the names given to inputs and
 * outputs, the defaults, the refusals with exit code 2 and the help with 0. One test works on real
 * files and links, since whether two outputs clash depends on the file system.
 */
#include "host/cli/run_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "cli_test_support.h"

namespace {

// The arguments are taken by value, so adding the program's name at the front leaves the caller's
// list as it was.
VorlentCli::ParsedCommandLine Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "vorlent-run");
  return VorlentCli::ParseCommandLine(static_cast<int>(args.size()), args.data(), "/settings",
                                      "/plugin.so");
}

TEST(RunOptions, NamesInputsAndOutputsAndTakesTheEngineValues) {
  auto p = Parse({"-s",
                  "x.R",
                  "-i",
                  "a.csv",
                  "-i",
                  "orders=b.csv",
                  "-i",
                  "c.csv",
                  "-o",
                  "one.csv",
                  "-o",
                  "Graph=page.html",
                  "-o",
                  "x.csv",
                  "-o",
                  "output5=five.csv",
                  "--run-mode",
                  "Safe",
                  "--update-only",
                  "--update-mode",
                  "Quick",
                  "--conv-error-limit",
                  "0",
                  "--no-record-counts",
                  "--settings",
                  "/s",
                  "--temp",
                  "/t"});
  // If the line is refused, p.text holds the reason and is printed with the failure.
  ASSERT_TRUE(p.run) << p.text;
  const auto& o = p.options;
  ASSERT_EQ(o.inputs.size(), 3u);
  // An input without a name is numbered by its place among all inputs, not among the unnamed ones:
  // "orders" is the second, so c.csv becomes "#3".
  EXPECT_EQ(o.inputs[0].name, "#1");
  EXPECT_EQ(o.inputs[1].name, "orders");
  EXPECT_EQ(o.inputs[2].name, "#3");
  ASSERT_EQ(o.outputs.size(), 4u);
  EXPECT_EQ(o.outputs[0].name, "Output1");
  EXPECT_EQ(o.outputs[1].name, "Output2");
  EXPECT_EQ(o.outputs[2].name, "Output3");  // the next one not taken
  EXPECT_EQ(o.outputs[3].name, "Output5");
  EXPECT_EQ(o.runMode, "Safe");
  EXPECT_TRUE(o.updateOnly);
  EXPECT_EQ(o.updateMode, "Quick");
  // 0 is a valid limit and must not be taken for "not given", which would yield the default of 10.
  EXPECT_EQ(o.convErrorLimit, 0);
  EXPECT_FALSE(o.recordCounts);
  EXPECT_EQ(o.settingsFolder, "/s");
  EXPECT_EQ(o.tempParent, "/t");
  EXPECT_EQ(o.plugin, "/plugin.so");
}

TEST(RunOptions, DefaultsAreTheEngines) {
  auto p = Parse({"-t", "tool.xml"});
  ASSERT_TRUE(p.run);
  EXPECT_EQ(p.options.runMode, "Standard");
  EXPECT_FALSE(p.options.updateOnly);
  EXPECT_EQ(p.options.convErrorLimit, 10);
  EXPECT_TRUE(p.options.recordCounts);
  // This is the folder Parse hands over, used because the line has no --settings.
  EXPECT_EQ(p.options.settingsFolder, "/settings");
}

// Names are compared after they are made uniform: "1" and "output1" both mean Output1, and the
// inputs "a" and "A" clash as well. Each case looks for a part of the message, so the wording
// around it is free to change.
TEST(RunOptions, MistakesStopWithAMessageAndANonZeroStatus) {
  struct Case {
    std::vector<const char*> args;
    const char* says;
  } cases[] = {
      {{"-s", "x.R", "--frobnicate"}, "--frobnicate"},
      {{}, "--script FILE or --tool FILE"},
      {{"-s", "x.R", "-t", "y.xml"}, "excludes"},
      {{"-s", "x.R", "-o", "Output6=a.csv"}, "Output6 is no output"},
      {{"-s", "x.R", "-o", "1=a.csv", "-o", "output1=b.csv"}, "Output1 is given twice"},
      {{"-s", "x.R", "-o", "a.txt"}, "should end in .csv, .html or .vqdb"},
      {{"-s", "x.R", "-o", "a.csv", "-o", "3=a.csv"}, "another output is written to a.csv"},
      {{"-s", "x.R", "-i", "a=x.csv", "-i", "A=y.csv"}, "given twice"},
      {{"-s", "x.R", "--conv-error-limit", "-3"}, "conv-error-limit"},
      {{"-t", "x.xml", "--full-update"}, "--full-update goes with --script"},
  };
  for (const auto& c : cases) {
    auto p = Parse(c.args);
    EXPECT_FALSE(p.run) << c.says;
    EXPECT_EQ(p.exitCode, 2) << c.says;
    EXPECT_NE(p.text.find(c.says), std::string::npos) << p.text;
  }
}

// However a file is spelled, two outputs never go to it, and no output
// replaces an input.
TEST(RunOptions, OutputsAreComparedAsFilesNotAsTexts) {
  // The folder gives one file several names: through a linked folder, a symbolic link and a hard
  // link. No tidying of the path text can match the hard link; the files themselves must be
  // compared. x.csv does not exist yet, so there the comparison has to work through its folder.
  cli_test::ScratchFolder dir;
  const std::string d = dir.Path();
  ASSERT_EQ(mkdir((d + "/t").c_str(), 0700), 0);
  cli_test::WriteFile(d + "/t/real.csv", "a\n1\n");
  cli_test::WriteFile(d + "/t/in.csv", "a\n1\n");
  ASSERT_EQ(symlink("t", (d + "/link").c_str()), 0);
  ASSERT_EQ(symlink("t/real.csv", (d + "/alias.csv").c_str()), 0);
  ASSERT_EQ(link((d + "/t/real.csv").c_str(), (d + "/hard.csv").c_str()), 0);
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // The cases use relative names, which must resolve inside the scratch folder.
  ASSERT_EQ(chdir(d.c_str()), 0);
  // Has to outlive the table, which keeps a bare pointer to its characters.
  const std::string abs = d + "/t/x.csv";
  const struct {
    std::vector<const char*> args;
    std::string says;  // empty: accepted
  } cases[] = {
      {{"-o", "1=t/x.csv", "-o", "3=./t//x.csv"}, "another output is written to ./t//x.csv"},
      {{"-o", "t/x.csv", "-o", abs.c_str()}, "another output is written to"},
      {{"-o", "link/x.csv", "-o", "t/x.csv"}, "another output is written to t/x.csv"},
      {{"-o", "t/real.csv", "-o", "alias.csv"}, "another output is written to alias.csv"},
      {{"-o", "hard.csv", "-o", "t/real.csv"}, "another output is written to t/real.csv"},
      {{"-i", "t/in.csv", "-o", "./t/in.csv"}, "./t/in.csv is an input (--input t/in.csv)"},
      {{"-i", "alias.csv", "-o", "t/real.csv"}, "t/real.csv is an input (--input alias.csv)"},
      {{"-o", "t/x.csv", "-o", "link/y.csv", "-o", "real.csv"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<const char*> args = {"-s", "x.R"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto p = Parse(args);
    if (!c.says.empty()) {
      EXPECT_FALSE(p.run) << c.says;
      EXPECT_EQ(p.exitCode, 2) << c.says;
      EXPECT_NE(p.text.find(c.says), std::string::npos) << p.text;
    } else {
      EXPECT_TRUE(p.run) << p.text;
    }
  }
  // Later tests in the same process start from the former working folder again.
  ASSERT_EQ(chdir(here), 0);
}

// Help runs nothing, like a mistake, but its exit code is 0 instead of 2.
TEST(RunOptions, HelpExplainsTheOptionsAndSucceeds) {
  auto p = Parse({"--help"});
  EXPECT_FALSE(p.run);
  EXPECT_EQ(p.exitCode, 0);
  for (const char* s : {"--script", "--input", "--output", "--run-mode", "--update-only",
                        "--update-mode", "--conv-error-limit", "--settings", "--temp", "Graph"})
    EXPECT_NE(p.text.find(s), std::string::npos) << s;
}

// Case does not matter, a bare number is enough, and "graph" is another name for Output2. A name
// that is no output gives an empty string, not an error.
TEST(RunOptions, OutputNames) {
  EXPECT_EQ(VorlentCli::CanonicalOutputName("graph"), "Output2");
  EXPECT_EQ(VorlentCli::CanonicalOutputName("4"), "Output4");
  EXPECT_EQ(VorlentCli::CanonicalOutputName("OUTPUT3"), "Output3");
  EXPECT_EQ(VorlentCli::CanonicalOutputName("0"), "");
  EXPECT_EQ(VorlentCli::CanonicalOutputName("Output"), "");
}

}  // namespace
