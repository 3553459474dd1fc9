/*
 * Feeds RunMessages the messages a run sends and checks what the user gets to see of them. Msg
 * builds a message from a status (1 information, 2 warning, 3 error) and a text. The tests then
 * follow its way: AsShown trims the text, Classify tells R's continuation lines from messages,
 * ShownStatus gives them a status, AddedLine offers a hint, and Show writes to a Terminal.
 * Classify and AddedLine depend on what the same object was given before, so lines go in the order
 * R prints them, and each table case starts with a new object.
 */
#include "host/cli/run_messages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli_test_support.h"
#include "host/cli/tool_properties.h"
#include "recordlib/utf8_text.h"

namespace {

using VorlentCli::RunMessages;

// The texts are written in UTF-8 in the tests but a message carries UTF-16, so they are converted
// here. The first member is the same for all messages; the tests vary just the status and the
// text.
VorlentHost::EngineMessage Msg(int status, const std::string& text) {
  return {1, status, VorlentCli::Utf8ToUtf16(text)};
}

// AsShown is called without a RunMessages object, so trimming a text cannot depend on the messages
// before it. The result goes back to UTF-8 to be compared with plain literals.
std::string Shown(int status, const std::string& text) {
  std::u16string t = RunMessages::AsShown(Msg(status, text)).text;
  return KBT::WideToUtf8(t.data(), t.size());
}

// The terminal puts its own "Error: " before an error, so R's has to go or it would stand there
// twice. "Error: x" loses the whole prefix, while "Error in f()" loses just "Error " and keeps the
// call. High bits on the status do not stop this: 3 | 0x40000000 is still an error. A word that
// merely starts with "Error", such as "Errors:", stays, and so does the text of an information or
// a warning.
TEST(RunMessages, AnErrorFromRShowsOneErrorPrefix) {
  const struct {
    int status;
    const char* text;
    const char* shown;
  } cases[] = {
      {3, "Error: deliberate failure", "deliberate failure"},
      {3, "Error in f() : inside f", "in f() : inside f"},
      {3 | 0x40000000, "Error: with R's priority bits", "with R's priority bits"},
      {3, "Errors: 3 found", "Errors: 3 found"},
      {3, "The R.exe exit code (1) indicated an error.",
       "The R.exe exit code (1) indicated an error."},
      {1, "Error: an information that says so", "Error: an information that says so"},
      {2, "Error in a warning", "Error in a warning"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(c.status, c.text), c.shown) << c.text;
}

// The hint depends on three things: the status must be that of an error, the text must be one of
// the known ones, and the context decides the wording. The last three cases change one of the
// first two and get nothing.
TEST(RunMessages, ALineIsAddedWhereAMessageSaysTooLittle) {
  // Two origins of the settings: named holds a folder that came from --settings, so the hint tells
  // what that folder must hold; own holds the R found on the PATH, so the hint names that R and
  // how to choose another.
  VorlentCli::MessageContext named{"/etc/engine", "--settings", {}, "/scratch/tmp"};
  VorlentCli::MessageContext own{
      "/scratch/tmp/e/settings", "", {"/opt/bin/R", "/opt/R", "4.3.1"}, "/scratch/tmp"};
  // The system's own wording for a full disk is taken at run time, so the case holds whatever
  // words the C library uses for ENOSPC.
  const std::string full = std::string("FileUnbuffered: Error in Write: ") + std::strerror(ENOSPC);
  const struct {
    VorlentCli::MessageContext* context;
    int status;
    std::string text;
    std::string added;  // its start; empty: nothing added
  } cases[] = {
      {&named, 3, "Could not access \"RPluginSettings.ini\".",
       "the settings folder /etc/engine (from --settings) must hold RPluginSettings.ini with the "
       "lines RExePath="},
      {&named, 3, "Could not find the R executable path in the RPluginSettings.ini file.",
       "the settings folder /etc/engine (from --settings) must hold"},
      {&named, 3, "The R version \"3.1\" is not installed on this system.",
       "the settings folder /etc/engine (from --settings) must hold"},
      {&own, 3, "The R version \"4.3.1\" is not installed on this system.",
       "the settings were made from the R on the PATH (/opt/bin/R, RExePath=/opt/R, "
       "RVersion=4.3.1); name a settings folder with --settings to use another R"},
      {&named, 3, full,
       "the temp folder /scratch/tmp is full: the tool writes its temp files there; free some "
       "space or name another folder with --temp or TMPDIR"},
      {&named, 2, full, ""},
      {&named, 3, "Error: deliberate failure", ""},
      {&named, 1, "Could not access \"RPluginSettings.ini\".", ""},
  };
  for (const auto& c : cases) {
    // A new object for each case: a hint is given once per object, and several cases expect the
    // same one.
    RunMessages messages(*c.context);
    std::string added = messages.AddedLine(Msg(c.status, c.text));
    // The empty case needs its own comparison. The other branch compares as many characters as
    // c.added has, and with none of them any hint would pass.
    if (c.added.empty()) {
      EXPECT_EQ(added, "") << c.text;
    } else {
      EXPECT_EQ(added.substr(0, c.added.size()), c.added) << c.text;
      // The same message again gets no second hint. This relies on the call above having been made
      // first on the same object.
      EXPECT_EQ(messages.AddedLine(Msg(c.status, c.text)), "") << "said once: " << c.text;
    }
  }
}

// What R prints for its errors and warnings, as the tool sends it: each line
// a message, "Warning message:" taken by the tool, the line after it a
// warning, a line starting "Error" and "Execution halted" errors, the rest
// information. 'M': shown as the message; 'E' and 'W': a line of R's error or
// warning text, on stderr.
TEST(RunMessages, RsErrorAndWarningTextsAreShownWhole) {
  // One message and the letter expected for it. The order within a case matters, since the letter
  // of a line often follows from the lines before it.
  struct Line {
    int status;
    const char* text;
    char shown;
  };
  // An R error opens a text that takes in the status 1 lines after it until a message of another
  // status comes, which is why "next" after the try() error counts as 'E' although the script may
  // have printed it. A warning ending in a colon takes one indented line. A list goes on while its
  // numbers do: after "1: a" comes 2, so "3: b" is the script's. An error that does not start as
  // R's do, such as "bad input", opens nothing, and "Execution halted" closes what is open.
  const struct {
    const char* why;
    std::vector<Line> lines;
  } cases[] = {
      {"a long error: its message on the next line",
       {{3, "Error in check_input_frame_has_columns(read.Vorlent(1), c(\"revenue\")) : ", 'M'},
        {1, "  missing column: revenue", 'E'},
        {3, "Execution halted", 'M'},
        {3, "The R.exe exit code (1) indicated an error.", 'M'}}},
      {"source() of a missing file: calls and the warning in addition",
       {{3, "Error in file(filename, \"r\", encoding = encoding) : ", 'M'},
        {1, "  cannot open the connection", 'E'},
        {1, "Calls: source -> file", 'E'},
        {1, "In addition: Warning message:", 'E'},
        {1, "In file(filename, \"r\", encoding = encoding) :", 'E'},
        {1, "  cannot open file 'helper.R': No such file or directory", 'E'},
        {3, "Execution halted", 'M'}}},
      {"a message of several lines",
       {{3, "Error: one", 'M'}, {1, "two", 'E'}, {1, "three", 'E'}, {3, "Execution halted", 'M'}}},
      {"several warnings in addition to an error",
       {{3, "Error in f() : after", 'M'},
        {1, "In addition: Warning messages:", 'E'},
        {1, "1: In f() : before", 'E'},
        {1, "2: In f() : before", 'E'},
        {3, "Execution halted", 'M'}}},
      {"one warning on one line, then the script's own line",
       {{2, "In f() : w one", 'M'}, {1, "next", 'M'}}},
      {"one warning whose text is on the next line, and only that line",
       {{2, "In file(filename, \"r\", encoding = encoding) :", 'M'},
        {1, "  cannot open file 'x': No such file or directory", 'W'},
        {1, "  a", 'M'}}},
      {"a warning that does not end in a colon: an indented line after it is the script's",
       {{2, "NAs introduced by coercion ", 'M'}, {1, "  x y", 'M'}, {1, "1 1 a", 'M'}}},
      {"a list of warnings, their texts on the next lines",
       {{1, "Warning messages:", 'W'},
        {1, "1: In f() :", 'W'},
        {1, "  a warning with a rather long message to make it wrap onto the next line", 'W'},
        {1, "2: In f() :", 'W'},
        {1, "  a warning with a rather long message to make it wrap onto the next line", 'W'},
        {1, "next", 'M'}}},
      {"a list of warnings without calls",
       {{1, "Warning messages:", 'W'},
        {1, "1: w 1 ", 'W'},
        {1, "2: w 2 ", 'W'},
        {1, "3: w 3 ", 'W'},
        {1, "4: w 4 ", 'W'},
        {1, "  x", 'M'}}},
      {"a number out of turn ends the list",
       {{1, "Warning messages:", 'W'}, {1, "1: a", 'W'}, {1, "3: b", 'M'}}},
      {"the counts of many warnings",
       {{1, "There were 12 warnings (use warnings() to see them)", 'W'},
        {1, "There were 50 or more warnings (use warnings() to see the first 50)", 'W'},
        {1, "There were 3 of us", 'M'}}},
      {"immediate warnings",
       {{1, "Warning in f() : imm one", 'W'},
        {1, "Warning: imm2", 'W'},
        {1, "Warning in g(a, b) :", 'W'},
        {1, "  its text", 'W'},
        {1, "next", 'M'}}},
      {"an error that try() printed: the next message of another status ends it",
       {{1, "[1] NaN", 'M'},
        {3, "Error in try(stop(\"tried\")) : tried", 'M'},
        {1, "next", 'E'},
        {2, "careful", 'M'},
        {1, "later", 'M'}}},
      {"the tool's own error is not R's",
       {{3, "bad input", 'M'},
        {1, "  indented", 'M'},
        {3, "Execution halted", 'M'},
        {1, "  after", 'M'}}},
  };
  for (const auto& c : cases) {
    RunMessages messages(VorlentCli::MessageContext{});
    // The letters are gathered into one string per case, so a failure shows the whole sequence:
    // the first case must give "MEMM".
    std::string got, want;
    for (const Line& line : c.lines) {
      // A kind without a branch here would add no letter, leaving got shorter than want, and the
      // case would fail.
      switch (messages.Classify(Msg(line.status, line.text))) {
        case RunMessages::Shown::kMessage:
          got += 'M';
          break;
        case RunMessages::Shown::kRErrorText:
          got += 'E';
          break;
        case RunMessages::Shown::kRWarningText:
          got += 'W';
          break;
      }
      want += line.shown;
    }
    EXPECT_EQ(got, want) << c.why;
  }
}

// Reads back all that was written to a temporary file. The stream is both written and read, and C
// asks for a flush or a repositioning between the two; without the rewind the reading would start
// at the end and find nothing.
std::string Contents(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  return out;
}

// Under -q the whole of R's error and of each warning is on stderr; the
// script's own lines stay on stdout, hidden.
TEST(RunMessages, RsWholeTextsAreOnStderrUnderQuiet) {
  // Both runs expect the same stderr; quiet may change stdout alone.
  for (bool quiet : {true, false}) {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    VorlentCli::Terminal terminal(out, err, false, false, quiet);
    RunMessages messages(VorlentCli::MessageContext{});
    const std::pair<int, const char*> lines[] = {
        {1, "printed by the script"},
        {1, "Warning messages:"},
        {1, "1: In f() :"},
        {1, "  the first warning's text"},
        {1, "2: In f() : the second"},
        {3, "Error in check(read.Vorlent(1), c(\"revenue\")) : "},
        {1, "  missing column: revenue"},
        {1, "Calls: check"},
        {3, "Execution halted"},
    };
    // One object takes all the lines in order, as in a run: "Calls: check" goes to stderr because
    // the error two lines above it is still open.
    for (const auto& line : lines) messages.Show(Msg(line.first, line.second), terminal);
    // Lines of R's texts appear as they came, without a prefix, even though they arrive with
    // status 1. The two errors are messages and pass through the trimming: "Error in check("
    // becomes "in check(", and the terminal's prefix makes it "Error: in check(".
    EXPECT_EQ(Contents(err),
              "Warning messages:\n"
              "1: In f() :\n"
              "  the first warning's text\n"
              "2: In f() : the second\n"
              "Error: in check(read.Vorlent(1), c(\"revenue\")) : \n"
              "  missing column: revenue\n"
              "Calls: check\n"
              "Error: Execution halted\n")
        << "quiet " << quiet;
    // The script's line is the one message of plain information here, so it alone gets "Info: " on
    // stdout, and quiet drops it.
    EXPECT_EQ(Contents(out), quiet ? "" : "Info: printed by the script\n") << "quiet " << quiet;
    std::fclose(out);
    std::fclose(err);
  }
}

// On a report page R's texts take the status of the error or warning they
// belong to.
TEST(RunMessages, RsTextsTakeTheirStatusOnThePage) {
  RunMessages messages(VorlentCli::MessageContext{});
  // The lambda uses the one messages object by reference, so the checks below form a sequence and
  // cannot be reordered: "1: w" is a warning because the list's heading came before it.
  auto status = [&](int s, const char* text) {
    auto m = Msg(s, text);
    return RunMessages::ShownStatus(m, messages.Classify(m));
  };
  EXPECT_EQ(status(1, "Warning messages:"), 2);
  EXPECT_EQ(status(1, "1: w"), 2);
  EXPECT_EQ(status(1, "plain"), 1);
  // A message keeps its status whole, high bits included. The "Calls" line after it arrives as 1
  // and becomes a bare 3: it takes the kind of its error, not the bits.
  EXPECT_EQ(status(3 | 0x10000000, "Error: x"), 3 | 0x10000000);
  EXPECT_EQ(status(1, "Calls: f"), 3);
}

// R's exit code 128 + n: R was ended by signal n (the out-of-memory killer's 9).
TEST(RunMessages, AnExitCodeOfASignalSaysTheSignal) {
  // The signal is the code less 128: 137 gives 9 and 143 gives 15. 128 would give signal 0 and 255
  // gives 127, neither of which is a signal, so no line is added. The same holds for 4294967295,
  // far above the range, for "13x", which is no number, and for a text that comes as a warning.
  VorlentCli::MessageContext context{"/etc/engine", "--settings", {}, "/tmp"};
  const struct {
    int status;
    const char* text;
    const char* added;
  } cases[] = {
      {3, "The R.exe exit code (137) indicated an error.", "R was ended by signal 9 (Killed)."},
      {3, "The R.exe exit code (143) indicated an error.",
       "R was ended by signal 15 (Terminated)."},
      {3, "The R.exe exit code (129) indicated an error.", "R was ended by signal 1 (Hangup)."},
      {3, "The R.exe exit code (1) indicated an error.", ""},
      {3, "The R.exe exit code (128) indicated an error.", ""},
      {3, "The R.exe exit code (255) indicated an error.", ""},
      {3, "The R.exe exit code (4294967295) indicated an error.", ""},
      {3, "The R.exe exit code (13x) indicated an error.", ""},
      {2, "The R.exe exit code (137) indicated an error.", ""},
  };
  for (const auto& c : cases) {
    RunMessages messages(context);
    EXPECT_EQ(messages.AddedLine(Msg(c.status, c.text)), c.added) << c.text;
  }
}

// R's home without an executable bin/R: the line names the program tried and
// what is wrong with it.
TEST(RunMessages, ALineSaysWhatIsWrongWithRsProgram) {
  // The two texts lead to different lines. This one speaks of the settings first and then of the
  // program; the failed start in notRun gets the line on the program alone, or none if nothing is
  // wrong with it.
  const std::string notInstalled = "The R version \"4.2.2\" is not installed on this system.";
  const std::string notRun =
      "VorlentProcessManager: Error executing VorlentCmd\n CommandLine: \"/x/bin/R\" CMD BATCH "
      "...\n Windows Error: Permission denied";
  const struct {
    const char* why;
    // Puts the program into the state of the case, at the path it is given. A dangling link has to
    // count as missing, so the check must follow links, and the pipe has its execute bits set, so
    // the bits alone do not make a program.
    std::function<void(const std::string& program)> make;
    std::string text;
    std::string problem;  // empty: no line of its own
  } cases[] = {
      {"missing", [](const std::string&) {}, notInstalled, "is missing"},
      {"a dangling link", [](const std::string& p) { symlink("/nonexistent/R", p.c_str()); },
       notInstalled, "is missing"},
      {"a folder", [](const std::string& p) { mkdir(p.c_str(), 0700); }, notRun,
       "is a folder, not a file"},
      {"not executable",
       [](const std::string& p) {
         // The unnamed stream closes the file at the end of this statement, so the content is
         // written out before the mode is changed.
         std::ofstream(p) << "#!/bin/sh\n";
         chmod(p.c_str(), 0600);
       },
       notRun, "is not executable"},
      {"not a file", [](const std::string& p) { mkfifo(p.c_str(), 0700); }, notRun,
       "is not a file"},
      {"an executable file",
       [](const std::string& p) {
         std::ofstream(p) << "#!/bin/sh\n";
         chmod(p.c_str(), 0700);
       },
       notRun, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    cli_test::ScratchFolder settingsFolder, homeFolder;
    const std::string settings = settingsFolder.Path(), home = homeFolder.Path();
    // The cases create just the last part of the path, so the bin folder must be there first.
    mkdir((home + "/bin").c_str(), 0700);
    // RunMessages reads RExePath from this file, which is complete once the statement ends. The
    // value ends in a slash, and the expected path still has a single one before bin.
    std::ofstream(settings + "/RPluginSettings.ini")
        << "[Settings]\nRVersion=4.2.2\nRExePath=" << home << "/\n";
    c.make(home + "/bin/R");
    const std::string expected = c.problem.empty()
                                     ? ""
                                     : "R's program " + home + "/bin/R (RExePath in " + settings +
                                           "/RPluginSettings.ini, plus bin/R) " + c.problem;
    RunMessages messages({settings, "--settings", {}, "/tmp"});
    const std::string added = messages.AddedLine(Msg(3, c.text));
    if (c.text == notInstalled) {
      // After the line on the settings.
      EXPECT_EQ(added.rfind("the settings folder " + settings, 0), 0u) << added;
      // The 2 is for the "; " that joins the two parts: the last expected.size() + 2 characters
      // must be the separator and the line on the program.
      EXPECT_EQ(added.substr(added.size() - expected.size() - 2), "; " + expected);
    } else {
      EXPECT_EQ(added, expected);
    }
  }
}

// The program named is the one the plug-in tries, RExePath and bin/R joined
// with one separator between them ('\\' counts as one).
TEST(RunMessages, TheProgramLineNamesTheProgramThePlugInTries) {
  // A separator is added when RExePath does not end in one, and nothing is taken away: "/opt/R"
  // would give "/opt/R/bin/R", "/opt/R\" gives "/opt/R\bin/R", and a doubled slash stays doubled.
  // The line must show the path as tried, not a tidied one.
  const std::string notInstalled = "The R version \"4.2.2\" is not installed on this system.";
  const struct {
    const char* rExePathEnd;
    const char* programEnd;
  } cases[] = {
      {"", "/bin/R"},
      {"/", "/bin/R"},
      {"\\", "\\bin/R"},
      {"//", "//bin/R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rExePathEnd);
    // No bin folder is made in the home, so the program is missing however the path is joined, and
    // the cases differ in the path alone.
    cli_test::ScratchFolder settingsFolder, homeFolder;
    const std::string settings = settingsFolder.Path(), home = homeFolder.Path();
    std::ofstream(settings + "/RPluginSettings.ini")
        << "[Settings]\nRVersion=4.2.2\nRExePath=" << home << c.rExePathEnd << "\n";
    const std::string expected = "; R's program " + home + c.programEnd + " (RExePath in " +
                                 settings + "/RPluginSettings.ini, plus bin/R) is missing";
    RunMessages messages({settings, "--settings", {}, "/tmp"});
    const std::string added = messages.AddedLine(Msg(3, notInstalled));
    // Stops before the subtraction below, which is unsigned and would wrap around if the line were
    // shorter than its expected end.
    ASSERT_GE(added.size(), expected.size()) << added;
    EXPECT_EQ(added.substr(added.size() - expected.size()), expected);
  }
}

}  // namespace
