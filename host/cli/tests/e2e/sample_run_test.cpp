// The command over the real plug-in and R: the sample workflow, its outputs
// and report page, and runs that fail.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../cli_test_support.h"
#include "host/cli/csv_input.h"
#include "host/cli/field_text.h"

namespace {

using cli_test::Exists;
using cli_test::ReadFile;
using cli_test::RunProgram;
using cli_test::ScratchFolder;
using cli_test::WriteFile;

// A CSV file as text, with a type for each column. The index i means the same column in names, in
// types and in every row.
struct Table {
  std::vector<std::string> names;
  std::vector<KBT::E_FieldType> types;
  std::vector<std::vector<std::string>> rows;
  // Finds the column by a linear search for its name. The row is not checked, so callers keep it
  // below rows.size(). An unknown column gives a text that names it, which a failed comparison
  // then prints; std::stod on that text throws, so a missing number cannot pass as 0.
  std::string Get(size_t row, const std::string& column) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == column) return rows[row][i];
    return "<no column " + column + ">";
  }
  KBT::E_FieldType Type(const std::string& column) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == column) return types[i];
    // A missing column has no type of its own, so a check against a real type fails rather than
    // reading past the end.
    return KBT::E_FT_Unknown;
  }
};

// Reads the file with the command's own CsvInput and AppendFieldText. Inputs and outputs of a run
// thus go through the same parsing and formatting before their texts are compared, and the types
// are those that the command's reader gives the columns.
Table ReadTable(const std::string& path) {
  Table t;
  VorlentCli::CsvInput in(path);
  for (unsigned i = 0; i < in.Layout().NumFields(); ++i) {
    t.names.push_back(in.Columns()[i].name);
    t.types.push_back(in.Layout().GetField(i)->GetFieldType());
  }
  in.ReadRecords(
      [&](const KBT::RecordData* r) {
        // The record is turned into strings inside the callback, so the table holds no pointer
        // into the reader's data once the read goes on.
        std::vector<std::string> row;
        for (unsigned i = 0; i < in.Layout().NumFields(); ++i) {
          std::string v;
          VorlentCli::AppendFieldText(*in.Layout().GetField(i), r, v);
          row.push_back(v);
        }
        t.rows.push_back(row);
        return true;
      },
      [](double) {});
  return t;
}

// Gives each test a folder of its own and a settings folder inside it that points the plug-in at
// R. RPluginSettings.ini lies only in that subfolder: one test passes dir_ itself as a settings
// folder that lacks the file.
class SampleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = dir_.File("settings");
    mkdir(settings_.c_str(), 0700);
    // The version is asked of the Rscript that runs by name, while the path is the VORLENT_R_HOME
    // macro set at build time. A failed ASSERT in SetUp keeps the test body from running without
    // settings.
    auto version = RunProgram({"Rscript", "-e", "cat(format(getRversion()))"}, 60);
    ASSERT_EQ(version.status, 0) << version.err;
    WriteFile(settings_ + "/RPluginSettings.ini",
              "[Settings]\nRVersion=" + version.out + "\nRExePath=" VORLENT_R_HOME "\n");
  }
  // Takes the arguments by value, as it puts the program, the plug-in and the settings folder in
  // front of them. A test that wants other settings, or none, has to call RunProgram itself.
  cli_test::ProgramResult Run(std::vector<std::string> args) {
    args.insert(args.begin(),
                {VORLENT_RUN, "--plugin", VORLENT_PLUGIN_LIBRARY, "--settings", settings_});
    return RunProgram(args, 240);
  }
  ScratchFolder dir_;
  std::string settings_;
};

TEST_F(SampleRun, JoinsAndSummarisesTheSampleAndShowsItsGraphs) {
  // The inputs are generated into the test's folder, and most expected values below are worked out
  // from those files, not written down here.
  auto made =
      RunProgram({"Rscript", VORLENT_SOURCE_DIR "/samples/sales/make_inputs.R", dir_.Path()}, 120);
  ASSERT_EQ(made.status, 0) << made.err;
  // Outputs are named by number or as "Graph", which the command reports as Output2. The order of
  // the -o options does not matter to which output is meant.
  auto r = Run({"-s", VORLENT_SOURCE_DIR "/samples/sales/sales_by_region.R", "-i",
                "orders=" + dir_.File("orders.csv"), "-i",
                "customers=" + dir_.File("customers.csv"), "-o", "1=" + dir_.File("joined.csv"),
                "-o", "Graph=" + dir_.File("report.html"), "-o", "3=" + dir_.File("summary.csv")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Info: Joined 6000 orders of "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Output1: 6000 records -> " + dir_.File("joined.csv")), std::string::npos);
  EXPECT_NE(r.out.find("Output2: 2 graphs -> " + dir_.File("report.html")), std::string::npos);
  EXPECT_NE(r.out.find("Output3: 12 records -> "), std::string::npos);

  // These look at the inputs, not the run. The comparison of the joined rows covers 64-bit ids,
  // date-times, Booleans and spatial objects only as long as the generated columns are read as
  // those types.
  Table orders = ReadTable(dir_.File("orders.csv"));
  Table customers = ReadTable(dir_.File("customers.csv"));
  EXPECT_EQ(orders.Type("order_id"), KBT::E_FT_Int64);
  EXPECT_EQ(orders.Type("ordered_at"), KBT::E_FT_DateTime);
  EXPECT_EQ(customers.Type("signup"), KBT::E_FT_Date);
  EXPECT_EQ(customers.Type("vip"), KBT::E_FT_Bool);
  EXPECT_EQ(customers.Type("location"), KBT::E_FT_SpatialObj);

  // Every order comes back once, with its customer's values and its amount.
  Table joined = ReadTable(dir_.File("joined.csv"));
  ASSERT_EQ(joined.rows.size(), 6000u);
  // Maps a customer's id, as text, to its row. Were an id to occur twice, the later row would win.
  // The lookup below uses at(), so an order whose customer is unknown throws and fails the test.
  std::map<std::string, size_t> customerRow;
  for (size_t i = 0; i < customers.rows.size(); ++i)
    customerRow[customers.Get(i, "customer_id")] = i;
  double total = 0;
  for (size_t i = 0; i < joined.rows.size(); ++i) {
    // Row i of the output is held against row i of the orders, so the join has to keep their
    // order. This is an ASSERT because one shifted row would make the checks of the following rows
    // fail as well.
    ASSERT_EQ(joined.Get(i, "order_id"), orders.Get(i, "order_id")) << i;
    EXPECT_EQ(joined.Get(i, "ordered_at"), orders.Get(i, "ordered_at"));
    size_t c = customerRow.at(joined.Get(i, "customer_id"));
    EXPECT_EQ(joined.Get(i, "name"), customers.Get(c, "name")) << i;
    EXPECT_EQ(joined.Get(i, "region"), customers.Get(c, "region"));
    EXPECT_EQ(joined.Get(i, "vip"), customers.Get(c, "vip"));
    EXPECT_EQ(joined.Get(i, "location"), customers.Get(c, "location"));
    EXPECT_EQ(joined.Get(i, "note"), orders.Get(i, "note"));
    // The amount is worked out anew from the input's text: a quantity of 3 at 2.5 must come back
    // as 7.5. The small tolerance allows for doubles that went through text.
    double amount = std::stod(orders.Get(i, "quantity")) * std::stod(orders.Get(i, "unit_price"));
    EXPECT_NEAR(std::stod(joined.Get(i, "amount")), amount, 1e-9);
    total += amount;
  }
  Table summary = ReadTable(dir_.File("summary.csv"));
  ASSERT_EQ(summary.rows.size(), 12u);
  double summed = 0;
  long orderCount = 0;
  for (size_t i = 0; i < summary.rows.size(); ++i) {
    summed += std::stod(summary.Get(i, "amount"));
    orderCount += std::stol(summary.Get(i, "orders"));
  }
  EXPECT_EQ(orderCount, 6000);
  // The tolerance is 0.12, which is 0.01 for each of the 12 rows. Sums rounded to two decimals are
  // off by at most 0.005 each, 0.06 together, and still pass.
  EXPECT_NEAR(summed, total, 0.01 * 12);

  std::string page = ReadFile(dir_.File("report.html"));
  EXPECT_NE(page.find("Joined 6000 orders"), std::string::npos);
  // A search of the page's text cannot tell whether its graphs can be shown, so a browser loads
  // it: both images must be there and both must decode.
  cli_test::DecodedImages d = cli_test::LoadPageInChromium(dir_.File("report.html"));
  EXPECT_EQ(d.total, 2) << d.diagnostics;
  EXPECT_EQ(d.decoded, 2) << d.diagnostics;
}

TEST_F(SampleRun, AFailingScriptFailsTheRunAndWritesNothing) {
  WriteFile(dir_.File("in.csv"), "a,b\n1,x\n2,y\n");
  // The script writes its records before it stops, so the check for out.csv covers a run that
  // already had output, not just one that failed early.
  WriteFile(dir_.File("stop.R"),
            "d <- read.Vorlent(1)\nwrite.Vorlent(d, 1)\nstop(\"the data look wrong\")\n");
  auto r = Run({"-s", dir_.File("stop.R"), "-i", dir_.File("in.csv"), "-o", dir_.File("out.csv")});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Error: the data look wrong\n"), std::string::npos) << r.out << r.err;
  // The script's error must carry the prefix once, though both R and the command may mark a line
  // as an error.
  EXPECT_EQ(r.err.find("Error: Error"), std::string::npos) << "one prefix: " << r.err;
  EXPECT_NE(r.err.find("The run failed"), std::string::npos);
  EXPECT_FALSE(Exists(dir_.File("out.csv")));
}

// R's own error and warning texts span lines; under -q too, each is on
// stderr whole, in R's order, and none of it on stdout.
TEST_F(SampleRun, RsWholeErrorAndWarningsAreOnStderrUnderQuiet) {
  // The loop warns twice within one top-level call, so R collects the warnings and prints them as
  // a numbered list when the call ends. The error in tryCatch is handled and the script goes on;
  // source() then fails with an error and a warning together, which ends it.
  WriteFile(dir_.File("helper.R"),
            "f <- function() for (i in 1:2) warning('a warning whose text is long enough that R "
            "puts it on a line of its own')\n"
            "f()\n"
            "check <- function(d, column) stop('missing column: ', column)\n"
            "tryCatch(check(data.frame(a = 1), 'revenue'), error = function(e) cat('caught\\n'))\n"
            "source('no-such-helper.R')\n");
  auto r = Run({"-q", "-s", dir_.File("helper.R")});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const char* inOrder[] = {
      "Warning messages:\n1: In f() :\n  a warning whose text is long enough",
      "\n2: In f() :\n  a warning whose text is long enough",
      "Error: in file(filename, \"r\", encoding = encoding) : \n"
      "  cannot open the connection\n"
      "Calls: source -> file\n"
      "In addition: Warning message:\n"
      "In file(filename, \"r\", encoding = encoding) :\n"
      "  cannot open file 'no-such-helper.R': No such file or directory\n"
      "Error: Execution halted\n",
  };
  // Each search starts where the last part was found, which checks the order as well as the
  // presence. A part that is missing leaves the position as it was, so the later ones are still
  // looked for.
  size_t at = 0;
  for (const char* part : inOrder) {
    size_t found = r.err.find(part, at);
    EXPECT_NE(found, std::string::npos) << part << "\nin\n" << r.err;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(r.out.find("caught"), std::string::npos) << "-q hides the script's lines: " << r.out;
  EXPECT_EQ(r.out.find("cannot open"), std::string::npos) << r.out;
}

TEST_F(SampleRun, ASettingsFolderWithoutTheSettingsFileIsReported) {
  WriteFile(dir_.File("ok.R"), "VorlentMessage('hello')\n");
  auto r = RunProgram({VORLENT_RUN, "--plugin", VORLENT_PLUGIN_LIBRARY, "--settings", dir_.Path(),
                       "-s", dir_.File("ok.R"), "-o", dir_.File("out.csv")},
                      120);
  EXPECT_EQ(r.status, 1);
  // The plug-in's error and the command's explanation are matched as one text, so the second must
  // follow the first directly.
  EXPECT_NE(r.err.find("Error: Could not access \"RPluginSettings.ini\".\nError: the settings "
                       "folder " +
                       dir_.Path() +
                       " (from --settings) must hold RPluginSettings.ini with the "
                       "lines RExePath="),
            std::string::npos)
      << r.err;
}

// The README's command, on a machine where nothing says where R is: the R on
// the PATH is used.
TEST_F(SampleRun, WithoutSettingsTheROnThePathRunsTheTool) {
  WriteFile(dir_.File("in.csv"), "a,b\n1,x\n2,y\n");
  WriteFile(dir_.File("copy.R"), "d <- read.Vorlent(1)\nwrite.Vorlent(d, 1)\n");
  // Run() would add --settings, so the program is called directly. The empty VORLENT_SETTINGS
  // overrides a value that the environment of the tests may hold.
  auto r =
      RunProgram({VORLENT_RUN, "--plugin", VORLENT_PLUGIN_LIBRARY, "--script", dir_.File("copy.R"),
                  "--input", "in=" + dir_.File("in.csv"), "--output", "1=" + dir_.File("out.csv")},
                 240, {"VORLENT_SETTINGS="});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(dir_.File("out.csv")), "a,b\n1,x\n2,y\n");
}

TEST_F(SampleRun, AToolWithoutInputsRunsAtPushAllRecords) {
  WriteFile(dir_.File("make.R"),
            "VorlentMessage('making rows')\n"
            "write.Vorlent(data.frame(n = 1:3, s = c('a', NA, 'c')), 1)\n");
  auto r = Run({"-s", dir_.File("make.R"), "-o", dir_.File("made.csv")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Info: making rows"), std::string::npos);
  // The NA in the second row comes out as an empty field, "2,", not as the letters NA.
  EXPECT_EQ(ReadFile(dir_.File("made.csv")), "n,s\n1,a\n2,\n3,c\n");
}

// Values the script writes that their fields cannot hold are null, each with
// a warning of its own, up to --conv-error-limit per field and write.
TEST_F(SampleRun, EachValueAFieldCannotHoldIsAWarningUpToTheLimit) {
  // The four dates run from 1001-01-01 to 1004-01-01, and a Date field can hold none of them.
  WriteFile(dir_.File("bad.R"),
            "write.Vorlent(data.frame(d = as.Date(sprintf('%04d-01-01', 1001:1004))), 1)\n");
  auto bad = [](int year) {
    return "Warning: d: \"" + std::to_string(year) + "-01-01\" is not a valid Date";
  };
  const std::string limitReached = "Warning: d: Field Conversion Error Limit Reached";
  // A limit of 0 means no limit, as does leaving the option out for these four values. With 2, the
  // first two values are named, one line says that the limit is reached, and the other two become
  // null without a word.
  struct Case {
    std::vector<std::string> limit;
    std::vector<std::string> warnings;
  } cases[] = {
      {{}, {bad(1001), bad(1002), bad(1003), bad(1004)}},
      {{"--conv-error-limit", "0"}, {bad(1001), bad(1002), bad(1003), bad(1004)}},
      {{"--conv-error-limit", "2"}, {bad(1001), bad(1002), limitReached}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-s", dir_.File("bad.R"), "-o", dir_.File("out.csv")};
    args.insert(args.end(), c.limit.begin(), c.limit.end());
    auto r = Run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> warnings;
    std::istringstream err(r.err);
    // Only lines that begin with the prefix are kept, and the whole list is compared, so an extra,
    // repeated or misplaced warning fails too.
    for (std::string line; std::getline(err, line);)
      if (line.rfind("Warning: ", 0) == 0) warnings.push_back(line);
    EXPECT_EQ(warnings, c.warnings) << r.err;
    // The missing first letter lets this match both "Warning" and "warning".
    EXPECT_EQ(r.out.find("arning"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not a valid"), std::string::npos) << r.out;
    // The limit cuts the warnings, not the records: the header is followed by four empty lines,
    // one for each null.
    EXPECT_EQ(ReadFile(dir_.File("out.csv")), "d\n\n\n\n\n");
  }
}

// Records and graphs R sends to outputs that no --output names are dropped,
// and the command says so; the run succeeds.
TEST_F(SampleRun, WhatGoesToAnUnnamedOutputIsSaidToBeDropped) {
  WriteFile(dir_.File("drop.R"),
            "write.Vorlent(data.frame(n = 1:120), 3)\n"
            "png(VorlentReportOutput, width = 200, height = 200)\nplot(1:3)\ninvisible(dev.off())\n"
            "write.Vorlent(data.frame(n = 1:2), 1)\n");
  auto r = Run({"-s", dir_.File("drop.R"), "-o", "1=" + dir_.File("kept.csv")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Warning: Output 2 got 1 graph but no --output names it; it was dropped.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(
                "Warning: Output 3 got 120 records but no --output names it; they were dropped.\n"),
            std::string::npos)
      << r.err;
  // Output 1 is named by -o, so its two records must not bring a warning.
  EXPECT_EQ(r.err.find("Output 1 got"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir_.File("kept.csv")), "n\n1\n2\n");
}

// Through R and back nothing is lost: a one-column file keeps its null rows,
// and -2147483648 (R's NA integer) stays a value, typed Int32 or not.
TEST_F(SampleRun, NullRowsAndTheLeastInt32ReachRAndComeBack) {
  // The empty line is a record whose only field is null. Taking it for a blank line would leave
  // two rows instead of three.
  WriteFile(dir_.File("one.csv"), "x\n1\n\n3\n");
  // Column t is typed in the header and p is not. Both must reach R as numeric, since an R integer
  // vector would turn -2147483648 into NA; the cls column written by the script shows the classes.
  WriteFile(dir_.File("least.csv"), "t:Int32,p\n1,1\n-2147483648,-2147483648\n,\n");
  WriteFile(
      dir_.File("back.R"),
      "a <- read.Vorlent(1)\nb <- read.Vorlent(2)\n"
      "VorlentMessage(paste('rows:', nrow(a), sum(is.na(a$x))))\n"
      "write.Vorlent(a, 1)\n"
      "write.Vorlent(data.frame(t = b$t, p = b$p, cls = paste(class(b$t), class(b$p))), 3)\n");
  auto r = Run({"-s", dir_.File("back.R"), "-i", dir_.File("one.csv"), "-i", dir_.File("least.csv"),
                "-o", "1=" + dir_.File("one-out.csv"), "-o", "3=" + dir_.File("least-out.csv")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Info: rows: 3 1"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(dir_.File("one-out.csv")), "x\n1\n\n3\n");
  EXPECT_EQ(ReadFile(dir_.File("least-out.csv")),
            "t,p,cls\n1,1,numeric numeric\n-2147483648,-2147483648,numeric numeric\n"
            ",,numeric numeric\n");
  EXPECT_EQ(ReadTable(dir_.File("one-out.csv")).rows.size(), 3u);
}

// The pass that only asks for layouts gives each output the layout stored in the
// tool, without R; safe mode refuses the tool.
TEST_F(SampleRun, StoredLayoutsOnlyPassAndSafeMode) {
  WriteFile(dir_.File("in.csv"), "a,b\n1,x\n");
  // The stored layout has the fields a and n, while the script would pass on a and b from in.csv.
  // The header expected below can therefore come only from MetaInfo.
  WriteFile(dir_.File("tool.xml"),
            "<Properties><Configuration><RScript>d &lt;- read.Vorlent(1); write.Vorlent(d, 1)"
            "</RScript></Configuration><MetaInfo connection=\"Output1\"><RecordInfo>"
            "<Field name=\"a\" size=\"4\" source=\"R-DATA:\" type=\"Int32\"/>"
            "<Field name=\"n\" size=\"8\" source=\"R-DATA:\" type=\"Double\"/>"
            "</RecordInfo></MetaInfo></Properties>");
  auto r = Run({"-t", dir_.File("tool.xml"), "-i", dir_.File("in.csv"), "-o",
                dir_.File("layout.csv"), "--update-only", "--typed-header"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(dir_.File("layout.csv")), "a:Int32,n:Double\n");
  // The start-up text of R stands for R itself: without it in the output, the pass did not start
  // R.
  EXPECT_EQ(r.out.find("R version"), std::string::npos) << "R ran: " << r.out;

  r = Run({"-t", dir_.File("tool.xml"), "-i", dir_.File("in.csv"), "-o", dir_.File("safe.csv"),
           "--run-mode", "Safe"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Safe Mode Error: The R tool is prohibited in the Sharetrove."),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(Exists(dir_.File("safe.csv")));
}

}  // namespace
