/*
 * Runs the command as a child process over a fake tool plug-in and checks what a user would see:
 * exit status, stdout, stderr, output files and leftovers. The text of the script passed with -s
 * picks what the fake tool does, such as echo, fail, or run with a shell command after it. A test
 * makes its own Fixture, whose scratch folder holds scripts, inputs and outputs together, so a
 * listing of that folder afterwards shows stray files. Input goes through the command to the tool
 * and comes back as an output file, which is compared byte for byte where the format allows it.
 * The last test differs: it calls RunTool inside the test process, with the cancel flag already
 * set.
 */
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
#include "platform/process_table.h"

namespace {

using cli_test::Exists;
using cli_test::ReadFile;
using cli_test::RunProgram;
using cli_test::ScratchFolder;
using cli_test::WriteFile;

// Three records that exercise a quoted comma, an empty field and a date column. Several tests
// compare an output with this text directly, so it must stay in the form the command writes:
// quotes only where a comma needs them, and a newline at the end.
const char* kInput = "id,name,at\n1,\"a, b\",2024-01-02\n2,,2024-01-03\n3,c,\n";

struct Fixture {
  ScratchFolder dir;
  // The mode serves as both file name and content: script("echo") writes "echo" into echo.R. Tests
  // that list the folder must therefore count that file as known. A mode with a slash in it would
  // not work as a file name, which is why the tests with "run ..." write tool.R themselves.
  std::string script(const char* mode) {
    std::string path = dir.File(std::string(mode) + ".R");
    WriteFile(path, mode);
    return path;
  }
  // The command and its plug-in go in front of the test's own arguments, and the run gets at most
  // 60 seconds. No settings folder is named here.
  cli_test::ProgramResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {VORLENT_RUN, "--plugin", FAKE_TOOL_PLUGIN});
    return RunProgram(args, 60);
  }
  // Files other than the given ones: a leftover temporary output shows here.
  std::vector<std::string> Others(std::vector<std::string> known) {
    // Works in one direction only: a known name that is absent is not reported, so tests check
    // separately that expected outputs exist. Extra names keep the order of the listing, which
    // does not matter while callers compare with an empty list.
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
  // Three ways of ending up with an output: 1 gets records, Graph is another name for output 2,
  // and 3 is named although the tool sends it nothing. The last must neither fail the run nor
  // create a file.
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
  // Searching the page's text cannot show that the picture in it is whole, so a browser loads the
  // page: one image is found, for the one graph, and that one must decode.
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
  // The chatty mode sends 10,000 numbered lines and then the same closing message as echo, 10,001
  // messages in all.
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
  // Stops the test here when the note is missing, because the order checks below compare positions
  // with it.
  ASSERT_NE(note, std::string::npos) << page.substr(0, 2000);
  EXPECT_LT(at("</span> line 1</li>"), at("</span> line 2000</li>"));
  EXPECT_LT(at("</span> line 2000</li>"), note);
  // The value attribute sets the number of a list item, so the numbering goes on at 8002 after the
  // gap instead of at the number after the note.
  EXPECT_LT(note, at("<li class=\"info\" value=\"8002\"><span class=\"status\">Info</span> "
                     "line 8002</li>"));
  EXPECT_LT(at("</span> line 10000</li>"), at("</span> echoed 3 records</li>"));
}

TEST(ToolRun, GraphsInACsvFileGetAHint) {
  Fixture f;
  // No input is given: the echo mode sends its graph all the same, and the file's ending changes
  // only the hint, not the exit status.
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
  // An -o without a name before the path stands for the first output, so the echoed records land
  // in out.csv.
  auto r = f.Run({"-s", f.script("echo"), "-i", in, "-o", f.dir.File("out.csv"), "--typed-header"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string out = ReadFile(f.dir.File("out.csv"));
  // Only the header row is compared. The input has plain names in its header, so the types come
  // from the values: whole numbers give Int32, text gives V_WString and ISO dates give Date.
  EXPECT_EQ(out.substr(0, out.find('\n')), "id:Int32,name:V_WString(1073741823),at:Date");
}

TEST(ToolRun, DatabaseFilesAreWrittenAndReadBack) {
  Fixture f;
  std::string in = f.dir.File("in.csv");
  WriteFile(in, kInput);
  auto r = f.Run({"-s", f.script("echo"), "-i", in, "-o", f.dir.File("out.vqdb")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The database file written by the first run is the input of the second. The ASSERT before it
  // matters: without a good first file, a failure here would say nothing about reading.
  r = f.Run({"-s", f.script("echo"), "-i", f.dir.File("out.vqdb"), "-o", f.dir.File("back.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Equality with the first input shows that the quoted comma, the empty name and the dates all
  // survive both the writing and the reading.
  EXPECT_EQ(ReadFile(f.dir.File("back.csv")), kInput);

  // 600 bytes that are no database, though the name ends like one. The run must fail, name this
  // file and leave no x.csv.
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
  // Record counts of 0, 1 and 70,000. The literals are wrapped in std::string because the list
  // would otherwise mix char pointers with a string, and its type could not be deduced.
  for (const std::string& csv : {std::string("id,name\n"), std::string("id\n7\n"), many}) {
    WriteFile(f.dir.File("in.csv"), csv);
    auto r =
        f.Run({"-s", f.script("echo"), "-i", f.dir.File("in.csv"), "-o", f.dir.File("db.vqdb")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = f.Run({"-s", f.script("echo"), "-i", f.dir.File("db.vqdb"), "-o", f.dir.File("back.csv")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The label is cut to 10 characters, enough to tell the three cases apart; the large one is
    // about 400 KB long.
    EXPECT_EQ(ReadFile(f.dir.File("back.csv")), csv) << csv.substr(0, 10);
  }
}

TEST(ToolRun, AFailedRunLeavesNoOutputAndOldFilesAlone) {
  Fixture f;
  std::string in = f.dir.File("in.csv");
  WriteFile(in, kInput);
  // The old content is there to tell a file left untouched from one that was removed, emptied or
  // written anew. The second output, page.html, has no earlier file and so must not appear at all.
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

// The last line the command printed on stderr.
std::string LastLine(const std::string& text) {
  // Trailing newlines go first, otherwise the search below would stop at the final one and give an
  // empty line: "a\nb\n" becomes "a\nb" and yields "b". Text without a newline comes back whole,
  // and empty text stays empty.
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

std::string ModeOf(const std::string& path) {
  struct stat st {};
  // Uses lstat so that a symbolic link is not followed: had a link taken the place of the file,
  // the mode shown would be the link's own. "missing" can never equal an octal mode, so an absent
  // file fails the comparison.
  if (lstat(path.c_str(), &st) != 0) return "missing";
  char text[8];
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits. That is at
  // most four octal digits, which fit the buffer with their terminator.
  std::snprintf(text, sizeof text, "%o", st.st_mode & 07777);
  return text;
}

// The outputs are put in place all or none: when one cannot be (its
// destination is or became a folder, its folder was removed during the run),
// every destination keeps what it held, byte for byte, and the command says
// that no output was written, and nothing else.
TEST(ToolRun, AnOutputThatCannotBePutInPlaceLeavesEveryDestinationAsItWas) {
  Fixture f;
  std::string in = f.dir.File("in.csv");
  WriteFile(in, kInput);
  // Each output has a folder of its own, so that a case can remove or spoil the second destination
  // while the first stays writable. Only the second can fail, which puts the "all or none" rule to
  // the test on the first.
  const std::string a = f.dir.File("o1/a.csv"), b = f.dir.File("o2/b.html");
  const struct {
    const char* why;
    std::string script;  // the fake tool's
    bool folderFirst;    // b.csv is a folder before the run
    std::string says;
  } cases[] = {
      {"a destination that is a folder", "echo", true, b + ": cannot write there: Is a directory"},
      {"a destination that becomes a folder", "run mkdir '" + b + "'", false,
       b + ": cannot write there: Is a directory"},
      {"an output's folder removed during the run", "run rm -rf '" + f.dir.File("o2") + "'", false,
       b + ": cannot write there: its folder " + f.dir.File("o2/") + " was removed during the run"},
  };
  for (const auto& c : cases) {
    // Every case starts from two new empty folders, because the one before leaves b.html as a
    // folder or o2 removed. The shell's && makes the result 0 only if both the removal and the
    // creation worked.
    ASSERT_EQ(system(("rm -rf '" + f.dir.File("o1") + "' '" + f.dir.File("o2") + "' && mkdir '" +
                      f.dir.File("o1") + "' '" + f.dir.File("o2") + "'")
                         .c_str()),
              0);
    WriteFile(a, "5byte");
    if (c.folderFirst) mkdir(b.c_str(), 0700);
    const std::string script = f.dir.File("tool.R");
    // A script that starts with "run " has the fake tool execute the rest in a shell during the
    // run, after the command has accepted its destinations. This is how a destination changes
    // under a run that is already going.
    WriteFile(script, c.script);
    auto r = f.Run({"-s", script, "-i", in, "-o", "1=" + a, "-o", "Graph=" + b});
    EXPECT_EQ(r.status, 1) << c.why << ": " << r.err;
    EXPECT_NE(r.err.find("Error: " + c.says + "\n"), std::string::npos) << c.why << ": " << r.err;
    EXPECT_EQ(ReadFile(a), "5byte") << c.why;
    // The lines that report a written output must not appear for either file, not even for the
    // first, which could have been put in place on its own.
    EXPECT_EQ(r.out.find("Output1: "), std::string::npos) << c.why << ": " << r.out;
    EXPECT_EQ(r.out.find("Output2: "), std::string::npos) << c.why << ": " << r.out;
    // 22 is the length of "Error: The run failed " with its final space. The text between this
    // start and the closing words checked next is left open.
    EXPECT_EQ(LastLine(r.err).substr(0, 22), "Error: The run failed ") << c.why << ": " << r.err;
    EXPECT_NE(LastLine(r.err).find("; no output was written."), std::string::npos) << r.err;
    EXPECT_EQ(cli_test::FolderEntries(f.dir.File("o1")), std::vector<std::string>{"a.csv"})
        << c.why;
    // In the first two cases b.html is a folder and must still stand there alone. In the third, o2
    // itself was removed and the expected listing is empty.
    const bool folder = c.folderFirst || c.script.find("mkdir") != std::string::npos;
    EXPECT_EQ(cli_test::FolderEntries(f.dir.File("o2")),
              folder ? std::vector<std::string>{"b.html"} : std::vector<std::string>{})
        << c.why;
  }
}

// A replaced output keeps the file's mode, and a new one gets the umask's;
// while it is written, the hidden file is the owner's alone. An output that is
// a symbolic link is written through: the link stays, the file it leads to is
// replaced (or made, when it is not there yet).
TEST(ToolRun, AReplacedOutputKeepsItsModeAndItsLinks) {
  Fixture f;
  std::string in = f.dir.File("in.csv");
  WriteFile(in, kInput);
  // The links live in a different folder from the files they lead to, so a relative link such as
  // ../data/target.csv only works when it is resolved from the link's own folder.
  mkdir(f.dir.File("data").c_str(), 0700);
  mkdir(f.dir.File("links").c_str(), 0700);
  const struct {
    const char* why;
    std::string output;     // the path the command is given
    std::string written;    // the file that gets the records
    std::string before;     // its mode before the run; empty: it is not there
    // The umask is set in the child shell, so the test process keeps its own. A new file gets 666
    // without the bits of 027, which is 640. An old mode must not pass through that mask: 666
    // would shrink to 640, 604 to 600, and a private 600 file made anew would open up to 640.
    std::string modeAfter;  // under umask 027
    std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
  } cases[] = {
      {"a file kept private",
       f.dir.File("data/private.csv"),
       f.dir.File("data/private.csv"),
       "600",
       "600",
       {}},
      {"a file open to all",
       f.dir.File("data/open.csv"),
       f.dir.File("data/open.csv"),
       "666",
       "666",
       {}},
      {"a new file", f.dir.File("data/new.csv"), f.dir.File("data/new.csv"), "", "640", {}},
      {"a link to a file",
       f.dir.File("links/out.csv"),
       f.dir.File("data/target.csv"),
       "604",
       "604",
       {{f.dir.File("links/out.csv"), "../data/target.csv"}}},
      {"a chain of links",
       f.dir.File("links/first.csv"),
       f.dir.File("data/chained.csv"),
       "644",
       "644",
       {{f.dir.File("links/first.csv"), f.dir.File("links/second.csv")},
        {f.dir.File("links/second.csv"), "../data/chained.csv"}}},
      {"a link to a file not there yet",
       f.dir.File("links/ahead.csv"),
       f.dir.File("data/ahead.csv"),
       "",
       "640",
       {{f.dir.File("links/ahead.csv"), f.dir.File("data/ahead.csv")}}},
  };
  for (const auto& c : cases) {
    if (!c.before.empty()) {
      WriteFile(c.written, "before\n");
      // The chmod comes after the file is made, so the mode is exact whatever umask the test
      // itself runs under. The text is read as octal: "604" is 0604.
      chmod(c.written.c_str(), static_cast<mode_t>(std::stoi(c.before, nullptr, 8)));
    }
    // The second member is the text the link holds, the first is where the link is made. A link
    // may be made before its target exists, which lets the chain be built from its front and lets
    // one case point at a file not there yet.
    for (const auto& l : c.links) ASSERT_EQ(symlink(l.second.c_str(), l.first.c_str()), 0);
    // While the tool runs, the hidden file's mode is shown on stdout.
    const std::string folder = c.written.substr(0, c.written.rfind('/') + 1);
    const std::string name = c.written.substr(c.written.rfind('/') + 1);
    const std::string script = f.dir.File("tool.R");
    // The pattern looks beside the file that gets the records, not beside the link: for
    // links/out.csv it is data/.target.csv.vorlent-run-*. The star stands outside the quotes so
    // that the shell expands it.
    WriteFile(script, "run stat -c 'hidden %a' '" + folder + "'." + name + ".vorlent-run-*");
    auto r = RunProgram(
        {"bash", "-c",
         "umask 027 && exec '" + std::string(VORLENT_RUN) + "' --plugin '" + FAKE_TOOL_PLUGIN +
             "' -s '" + script + "' -i '" + in + "' -o '" + c.output + "'"},
        60);
    EXPECT_EQ(r.status, 0) << c.why << ": " << r.err;
    EXPECT_NE(r.out.find("hidden 600\n"), std::string::npos) << c.why << ": " << r.out;
    EXPECT_EQ(ReadFile(c.written), kInput) << c.why;
    EXPECT_EQ(ModeOf(c.written), c.modeAfter) << c.why;
    for (const auto& l : c.links) {
      std::vector<char> target(4096);
      // readlink adds no terminator, so the string is built from the returned length. When the
      // path is no longer a link the call gives -1, and "no link" then differs from whatever the
      // case expects.
      ssize_t n = readlink(l.first.c_str(), target.data(), target.size());
      EXPECT_EQ(n < 0 ? std::string("no link") : std::string(target.data(), size_t(n)), l.second)
          << c.why;
    }
    // The report names the path the user gave, even when that is a link and the records went
    // elsewhere.
    EXPECT_NE(r.out.find("Output1: 3 records -> " + c.output + "\n"), std::string::npos)
        << c.why << ": " << r.out;
  }
  for (const std::string folder : {"data", "links"})
    for (const std::string& n : cli_test::FolderEntries(f.dir.File(folder)))
      EXPECT_NE(n[0], '.') << folder << "/" << n;

  // A chain of links that does not end is refused before anything runs.
  ASSERT_EQ(symlink("loop-b.csv", f.dir.File("links/loop-a.csv").c_str()), 0);
  // Two links that point at each other: following either one never reaches a file. The expected
  // message uses strerror, so it follows the platform's wording for ELOOP.
  ASSERT_EQ(symlink("loop-a.csv", f.dir.File("links/loop-b.csv").c_str()), 0);
  auto r = f.Run({"-s", f.script("echo"), "-i", in, "-o", f.dir.File("links/loop-a.csv")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find(f.dir.File("links/loop-a.csv") + ": cannot write there: " + std::strerror(ELOOP)),
      std::string::npos)
      << r.err;
}

// The start time of a process (field 22 of /proc/<pid>/stat), in decimal.
std::string StartTimeOf(pid_t pid) {
  // A process id can be given out again once its process has ended; together with the start time
  // it names one process only.
  return std::to_string(KBT::ProcessTable::StartTimeOf(pid));
}

// The hidden files beside an output carry the run's process id and start time;
// those of runs whose process is gone (killed with SIGKILL) are reclaimed when
// a run writes that output: an output being written is removed, a file it
// replaced is put back where nothing stands, else removed. What a running
// process holds, other names and other shapes are left alone.
TEST(ToolRun, HiddenFilesOfEndedRunsBesideAnOutputAreReclaimed) {
  Fixture f;
  std::string in = f.dir.File("in.csv");
  WriteFile(in, kInput);
  // This folder holds nothing but outputs and the files planted below, so its whole listing can be
  // compared at the end.
  const std::string o = f.dir.File("o");
  mkdir(o.c_str(), 0700);

  const std::string script = f.dir.File("tool.R");
  // The shell's parent is the process that runs the plug-in, that is, the command itself. The
  // script lists the folder while the hidden file exists, then prints the command's id and start
  // time, to be compared with the hidden file's name.
  WriteFile(script, "run ls -a '" + o + "'; echo \"pid $PPID-$(cut -d' ' -f22 /proc/$PPID/stat)\"");
  auto r = f.Run({"-s", script, "-i", in, "-o", "1=" + o + "/a.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t at = r.out.find("pid ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // Cuts out what follows "pid " up to the end of the line: for "pid 812-5501" followed by a
  // newline, 12 - 0 - 4 = 8 characters remain, "812-5501".
  const std::string run = r.out.substr(at + 4, r.out.find('\n', at) - at - 4);
  // The newline in front ties the match to the start of a line of the listing, and the dash after
  // the start time shows that a further part follows.
  EXPECT_NE(r.out.find("\n.a.csv.vorlent-run-" + run + "-"), std::string::npos) << r.out;

  // Gives the id of a process that has surely ended. The wait is needed because an unreaped child
  // keeps its entry in /proc, and _exit leaves the test's own exit handlers and buffered output
  // alone.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string self = std::to_string(getpid());
  const std::string start = StartTimeOf(getpid());
  const std::string ended = std::to_string(gone) + "-" + start + "-";
  // The id belongs to this live process, but a 1 in front of its start time makes the pair wrong:
  // with id 900 and start 5501 the name says 900-15501. It stands for an id that now belongs to
  // another process.
  const std::string reused = self + "-1" + start + "-";
  const std::string running = self + "-" + start + "-";
  // The first run left a.csv here. With it gone, the replaced a.csv has a free place to return to,
  // while b.csv stands and its replaced copy has to be dropped.
  unlink((o + "/a.csv").c_str());
  WriteFile(o + "/b.csv", "b now\n");
  // To be reclaimed, a name needs an output of this run, an ended process and a last part of the
  // right shape. The entries break one of these at a time: .c.csv is no output of the run, "short"
  // has five letters instead of six, and one id is still running.
  const struct {
    std::string name;
    const char* what;   // its contents
    std::string after;  // the name it has after the run; empty: removed
  } files[] = {
      {".a.csv.vorlent-run-" + ended + "AAAAAA", "ended", ""},
      {".a.csv.vorlent-run-" + reused + "BBBBBB", "pid taken by another", ""},
      // No process has a name in /proc with a leading zero or beyond any id.
      {".a.csv.vorlent-run-0" + running + "HHHHHH", "pid with a leading zero", ""},
      {".a.csv.vorlent-run-" + std::string(25, '9') + "-" + start + "-IIIIII", "pid beyond any",
       ""},
      {".a.csv.vorlent-run-" + running + "CCCCCC", "running",
       ".a.csv.vorlent-run-" + running + "CCCCCC"},
      {".a.csv.vorlent-run-" + ended + "DDDDDD.replaced", "a before\n", "a.csv"},
      {".b.csv.vorlent-run-" + ended + "EEEEEE.replaced", "b before\n", ""},
      {".c.csv.vorlent-run-" + ended + "FFFFFF", "another name",
       ".c.csv.vorlent-run-" + ended + "FFFFFF"},
      {".a.csv.vorlent-run-" + ended + "short", "another shape",
       ".a.csv.vorlent-run-" + ended + "short"},
      {".a.csv.Q1w2E3", "no run's", ".a.csv.Q1w2E3"},
  };
  for (const auto& file : files) WriteFile(o + "/" + file.name, file.what);
  const std::string folder = ".a.csv.vorlent-run-" + ended + "GGGGGG";
  // A folder may carry a fully matching name too. It is not a file a run made, and the test
  // expects it to stay.
  mkdir((o + "/" + folder).c_str(), 0700);

  // The fail mode keeps this run from putting outputs of its own in place, so an a.csv found
  // afterwards can only be the replaced one put back.
  r = f.Run(
      {"-s", f.script("fail"), "-i", in, "-o", "1=" + o + "/a.csv", "-o", "3=" + o + "/b.csv"});
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<std::string> expected = {"b.csv", folder};
  for (const auto& file : files)
    if (!file.after.empty()) expected.push_back(file.after);
  // Both lists are sorted, so the check does not depend on the order in which the folder is read.
  // It covers what must go as well as what must stay.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> left = cli_test::FolderEntries(o);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(ReadFile(o + "/a.csv"), "a before\n");
  EXPECT_EQ(ReadFile(o + "/b.csv"), "b now\n");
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
  // The text ends with "-i ", and each case adds its input. A named temp folder of its own lets
  // the test see whether a copy of the stream was left behind.
  std::string run = std::string("'") + VORLENT_RUN + "' --plugin '" + FAKE_TOOL_PLUGIN +
                    "' --temp '" + temp + "' -s '" + f.script("echo") + "' -o '" +
                    f.dir.File("out.csv") + "' -i ";
  // The FIFO must exist before its writer starts, or dd would create a plain file. Opening a FIFO
  // for writing waits for a reader, so dd runs in the background, and the timeout ends it if the
  // command never opens the other end.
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
  // The path is expected twice, once in front and once inside the message about the contents. The
  // name of a temporary copy in either place would fail the match.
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
    // The first two cases name the folder by option, the third only through TMPDIR, which shows
    // that both ways lead to the same check and wording.
    args.insert(args.end(), c.temp.begin(), c.temp.end());
    auto r = RunProgram(args, 60, c.env);
    EXPECT_EQ(r.status, 1) << c.says << ": " << r.err;
    EXPECT_NE(r.err.find("Error: " + c.says), std::string::npos) << r.err;
    // out.csv is not among the known files, so this also shows that no output, finished or hidden,
    // was made.
    EXPECT_EQ(f.Others({"in.csv", "echo.R", "a-file"}), std::vector<std::string>()) << c.says;
  }
}

// Without a settings folder the run writes settings of its own for the R on the
// PATH (found as the shell finds it), and removes them when it ends.
TEST(ToolRun, WithoutASettingsFolderTheROnThePathIsUsed) {
  Fixture f;
  // Makes a folder with an executable R and returns the folder, ready to go on a PATH. The execute
  // bit is what lets a PATH search accept the file.
  auto program = [&](const std::string& folder, const std::string& body) {
    mkdir(f.dir.File(folder).c_str(), 0700);
    WriteFile(f.dir.File(folder + "/R"), "#!/bin/sh\n" + body);
    chmod(f.dir.File(folder + "/R").c_str(), 0755);
    return f.dir.File(folder);
  };
  std::string home = f.dir.File("rhome");
  ASSERT_EQ(system(("mkdir -p '" + home + "/library/base'").c_str()), 0);
  // The version is an unusual one, so finding 9.8.7 in the settings shows that it was read from
  // this file and not from an R installed on the machine.
  WriteFile(home + "/library/base/DESCRIPTION", "Package: base\nVersion: 9.8.7\nPriority: base\n");
  // This R answers RHOME and fails on anything else. The other two cover the ways that can go
  // wrong: one exits with 1, the other succeeds but names a home without a DESCRIPTION file.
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
    // Success is reported on stdout and errors on stderr; joining the two lets one table serve
    // both kinds of case.
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.out.find("/settings:\n[Settings]\nRVersion=9.8.7\nRExePath=" + home + "\n"),
                std::string::npos)
          << r.out;
    }
    // Holds for the failing cases too: the settings folder the command makes for itself must be
    // gone however the run ended.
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
    // Passing the file size limit normally raises SIGXFSZ, which ends the process. The empty trap
    // ignores it, and an ignored signal stays ignored across exec, so the command sees its writes
    // fail with EFBIG and can report them.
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
  // The header fixes the type as Int32, so "x" is an error. Without a type there, the column's
  // type would be inferred from its values.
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
    // Any status but 0 will do, since the table mixes bad data, a tool that refuses and an unknown
    // option; the message is what tells them apart.
    EXPECT_NE(r.status, 0) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(f.dir.File("out.csv"))) << c.says;
  }
  // Checked once after all the cases, so a hidden file left by any of them shows here.
  EXPECT_EQ(f.Others({"wide.csv", "typed.csv", "in.csv", "echo.R", "refuse.R"}),
            std::vector<std::string>());
}

TEST(ToolRun, APlugInThatIsNotThereOrNoLibraryIsNamed) {
  Fixture f;
  // This file exists but cannot be loaded as a library, while the other path has no file at all.
  // Both must be reported under the plug-in's path.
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
  // Output 5 is one the tool never sends to, so naming only that one drops both the records and
  // the graph. In the last case the run fails, and then no warning about dropped data is expected.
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
    // Gathers only the lines that speak of dropping, in their order, and gives each its newline
    // back. An exact comparison then finds a warning that is missing, extra or out of order,
    // whatever else stderr holds.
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
  // Set before the run starts, in place of a signal. The flag is global to the process, so it is
  // put back to 0 right after the call; otherwise a later RunTool in this process would start out
  // cancelled.
  VorlentCli::g_cancelRequested = 1;
  VorlentCli::RunResult r = VorlentCli::RunTool(o, terminal);
  VorlentCli::g_cancelRequested = 0;
  std::fclose(sink);
  EXPECT_FALSE(r.succeeded);
  EXPECT_TRUE(r.cancelled);
  // 130 is 128 + 2, the number of SIGINT, the status a shell gives for a program ended by Ctrl-C.
  EXPECT_EQ(VorlentCli::ExitStatus(r), 130);
  EXPECT_FALSE(Exists(f.dir.File("out.csv")));
  EXPECT_EQ(f.Others({"cancel.R"}), std::vector<std::string>());
}

}  // namespace
