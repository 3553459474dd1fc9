// The whole run (pipes, writer threads, the script thread, the console loop,
// the clean-up) with a shell stand-in in place of R, so that it also runs
// under the sanitizers. The stand-in is started as R would be, as
// "<home>/bin/R CMD BATCH ... <args> <script> <console>": it opens its
// console, then its script, and does what its body says.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/tests/run_fixture.h"
#include "recordlib/record_info.h"

namespace {

using namespace plugin_test;

const char16_t kLayout[] =
    u"<RecordInfo>\n"
    u"\t<Field name=\"id\" type=\"Int32\"/>\n"
    u"\t<Field name=\"name\" size=\"100\" type=\"V_WString\"/>\n"
    u"</RecordInfo>\n";

std::vector<uint8_t> Row(int id) {
  KBT::RecordInfo layout;
  layout.InitFromXml(KBT::MiniXmlParser::TagInfo(kLayout));
  auto r = layout.CreateRecord();
  layout.GetField(0)->SetFromInt32(r.get(), id);
  layout.GetField(1)->SetFromString(r.get(), u"some text");
  const uint8_t* bytes = KBT::RecordBytes(r->GetRecord());
  return std::vector<uint8_t>(bytes, bytes + r->TotalSize());
}

// Opens the console and the script as R's batch front end does; $args is
// the "--args ..." word, $inputs the input pipes it names.
const char kPrologue[] =
    "#!/bin/bash\n"
    "console=\"${@: -1}\"\n"
    "script=\"${@: -2:1}\"\n"
    "args=\"${@: -3:1}\"\n"
    "exec 3>\"$console\"\n"
    "exec 4<\"$script\"\n"
    "inputs=$(echo \"$args\" | grep -o \"='[^']*'\" | tr -d \"'=\")\n";

class RunStandIn : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    mkdir((home_.path() + "/bin").c_str(), 0700);
  }
  // A tool whose R is the stand-in with this body.
  ToolRun& Tool(const std::string& body) {
    const std::string path = home_.Write("bin/R", kPrologue + body);
    chmod(path.c_str(), 0700);
    run_ = std::make_unique<ToolRun>(home_.path());
    run_->properties = ToolProperties("the script\n");
    EXPECT_TRUE(run_->Create()) << run_->Transcript();
    return *run_;
  }

  TempFolder home_;
};

TEST_F(RunStandIn, AGoodRunReadsTheConsoleToItsEnd) {
  ToolRun& run = Tool(
      "cat <&4 >/dev/null\n"
      "echo '__VorlentMessage from the stand-in;:;2 1 0' >&3\n"
      "echo '__VorlentProgress 0.5' >&3\n"
      "printf 'last line without its end' >&3\n");
  run.PushAllRecords();
  ASSERT_TRUE(run.Done()) << run.Transcript();
  EXPECT_EQ(run.Texts(2), std::vector<std::u16string>{u"from the stand-in"});
  EXPECT_EQ(run.Texts(1), std::vector<std::u16string>{u"last line without its end"});
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// What R is given: its batch command line (the pipes each output and input
// is known by in R, the engine's cap on conversion messages) and, on its
// input file, the script between the fixed preamble and postamble.
TEST_F(RunStandIn, RGetsItsCommandLineAndTheScriptByteForByte) {
  struct Case {
    std::vector<std::u16string> inputs;
    std::string inputsList;         // with @ for the pipe base name
    std::u16string convErrorLimit;  // the engine's value; empty: the stand-in's default
    std::string limitInR;
  } cases[] = {
      {{}, "", u"", "10"},
      {{u"c'd", u"a b", u"e\"f"},
       "VorlentInputs<-list('a_b'='@_0','c\\'d'='@_1','e_f'='@_2')",
       u"3",
       "3"},
      {{}, "", u"0", "0"},
      {{}, "", u"-4", "0"},
      {{}, "", u"2147483647", "2147483647"},
  };
  for (const Case& c : cases) {
    const std::string path = home_.Write(
        "bin/R", std::string(kPrologue) + "printf '%s\\n' \"$@\" >\"" + home_.File("argv") +
                     "\"\ncat <&4 >\"" + home_.File("script") + "\"\n");
    chmod(path.c_str(), 0700);
    run_ = std::make_unique<ToolRun>(home_.path());
    if (!c.convErrorLimit.empty()) run_->engine.SetInitVar(u"ConvErrorLimit", c.convErrorLimit);
    run_->properties = ToolProperties("\n x <- 1\npng(VorlentReportOutput, 480)\n");
    ASSERT_TRUE(run_->Create());
    std::vector<VorlentHost::Upstream*> inputs;
    for (const std::u16string& name : c.inputs) inputs.push_back(&run_->AddInput(name));
    for (VorlentHost::Upstream* in : inputs) ASSERT_EQ(in->Init(kLayout), 1);
    for (VorlentHost::Upstream* in : inputs) in->Close();
    if (c.inputs.empty()) run_->PushAllRecords();
    ASSERT_TRUE(run_->Done()) << run_->Transcript();

    const std::vector<std::string> argv = Lines(FileText(home_.File("argv")));
    ASSERT_EQ(argv.size(), 9u) << FileText(home_.File("argv"));
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 6),
              (std::vector<std::string>{"CMD", "BATCH", "--silent", "--slave", "--no-save",
                                        "--no-restore"}));
    const std::string& script = argv[7];
    ASSERT_GT(script.size(), 3u);
    ASSERT_EQ(script.substr(script.size() - 3), "_In");
    const std::string base = script.substr(0, script.size() - 3);
    EXPECT_EQ(argv[8], base + "_Out");
    std::string want = "--args VorlentReportOutput<-'" + base + "_output2' VorlentDataOutput<-'" +
                       base + "_output1' ";
    for (int k = 1; k <= 5; ++k)
      want +=
          "VorlentOutput" + std::to_string(k) + "<-'" + base + "_output" + std::to_string(k) + "' ";
    want += "VorlentConvErrorLimit<-" + c.limitInR + " ";
    for (char ch : c.inputsList) {
      if (ch == '@')
        want += base;
      else
        want += ch;
    }
    EXPECT_EQ(argv[6], want);

    EXPECT_EQ(FileText(home_.File("script")),
              R"(cat(R.version.string,"-", R.version$arch, "\n")
for(s in commandArgs(TRUE)) eval(parse(text=s))
msg.consts <- list(INFO=1, WARNING=2, ERROR = 3, FIELD_CONVERSION_ERROR=5)
priority.consts <- list(LOW=1, MEDIUM=2, HIGH = 3)
hasCorrectRcpp <- suppressWarnings(require(Rcpp, NULL, TRUE))
if(!hasCorrectRcpp) {
stop("Unable to load the Rcpp package - Use the R installer provided by Vorlent")}
hasCorrectBridge <- suppressWarnings(require(VorlentRBridge, NULL, TRUE))
if(!hasCorrectBridge) {
stop("Unable to load the VorlentRBridge package - Use the R installer provided by Vorlent")}
loadVorlentRPackages()
VorlentFullUpdate <- FALSE
x <- 1
VorlentGraph(2, 480)
cat("__VorlentExit\n")
q(runLast=FALSE)
)");
  }
}

// Inputs whose names R would hold as one (a blank and a double quote become
// "_"; an unpaired surrogate becomes U+FFFD) refuse the run before R starts:
// one of them could not be read. R's names keep case, so case alone is no
// collision. The fixture checks that no pipe folder is left.
TEST_F(RunStandIn, InputsThatReachRUnderOneNameRefuseTheRun) {
  const std::u16string lone(1, char16_t(0xD800));
  struct Case {
    std::vector<std::u16string> inputs;
    std::u16string error;  // empty: R runs
  } cases[] = {
      {{u"a b", u"a_b"},
       u"Inputs \"a b\" and \"a_b\" both reach R as \"a_b\"; rename one of them."},
      {{u"x\"y", u"q", u"x y"},
       u"Inputs \"x y\" and \"x\"y\" both reach R as \"x_y\"; rename one of them."},
      {{lone, u"\uFFFD"},
       u"Inputs \"" + lone + u"\" and \"\uFFFD\" both reach R as \"\uFFFD\"; rename one of them."},
      {{u"A b", u"a_b"}, u""},
  };
  for (const Case& c : cases) {
    const std::string started = home_.File("started");
    std::remove(started.c_str());
    const std::string path = home_.Write(
        "bin/R", std::string(kPrologue) + "touch \"" + started + "\"\ncat <&4 >/dev/null\n");
    chmod(path.c_str(), 0700);
    run_ = std::make_unique<ToolRun>(home_.path());
    run_->properties = ToolProperties("x <- 1\n");
    ASSERT_TRUE(run_->Create());
    std::vector<VorlentHost::Upstream*> inputs;
    for (const std::u16string& name : c.inputs) inputs.push_back(&run_->AddInput(name));
    for (VorlentHost::Upstream* in : inputs) ASSERT_EQ(in->Init(kLayout), 1);
    for (VorlentHost::Upstream* in : inputs) in->Close();
    struct stat st {};
    if (c.error.empty()) {
      EXPECT_TRUE(run_->Done()) << run_->Transcript();
      EXPECT_EQ(stat(started.c_str(), &st), 0) << "R ran";
      continue;
    }
    EXPECT_EQ(run_->Texts(3), std::vector<std::u16string>{c.error}) << run_->Transcript();
    EXPECT_FALSE(run_->Done());
    EXPECT_NE(stat(started.c_str(), &st), 0) << "R was never started";
    run_.reset();
    EXPECT_EQ(Entries(tmp_.path()), std::set<std::string>()) << "no pipe folder is left";
  }
}

TEST_F(RunStandIn, InputsAreServedOnTheirPipes) {
  ToolRun& run = Tool(
      "cat <&4 >/dev/null\n"
      "for p in $inputs; do\n"
      "  n=$(head -c 100000 \"$p\" | wc -c)\n"
      "  echo \"read $n\" >&3\n"
      "done\n"
      "for p in $inputs; do head -c 10 \"$p\" >/dev/null; done\n");
  VorlentHost::Upstream& a = run.AddInput(u"a");
  VorlentHost::Upstream& b = run.AddInput(u"b");
  ASSERT_EQ(a.Init(kLayout), 1);
  ASSERT_EQ(b.Init(kLayout), 1);
  for (int i = 0; i < 500; ++i) a.Push(Row(i));
  a.Close();
  b.Close();
  ASSERT_TRUE(run.Done()) << run.Transcript();
  std::vector<std::u16string> lines = run.Texts(1);
  ASSERT_EQ(lines.size(), 2u) << run.Transcript();
  EXPECT_NE(lines[0], u"read 0");
  EXPECT_NE(lines[1], u"read 0");
  EXPECT_NE(lines[0], lines[1]) << "500 records and none";
}

TEST_F(RunStandIn, TheExitCodeFailsTheRun) {
  ToolRun& run = Tool("cat <&4 >/dev/null\nexit 3\n");
  VorlentHost::Downstream& out = run.AddOutput(u"Output1");
  run.PushAllRecords();
  EXPECT_FALSE(run.Done());
  EXPECT_EQ(run.Texts(3),
            std::vector<std::u16string>{u"The R.exe exit code (3) indicated an error."});
  EXPECT_FALSE(out.Initialised()) << "no stored MetaInfo to hand out";
}

TEST_F(RunStandIn, AFailedRunGivesUntouchedOutputsTheirStoredMetaInfo) {
  const std::string path = home_.Write(
      "bin/R", std::string(kPrologue) + "cat <&4 >/dev/null\necho '__VorlentStop halt' >&3\n");
  chmod(path.c_str(), 0700);
  run_ = std::make_unique<ToolRun>(home_.path());
  run_->properties = ToolProperties(
      "1\n", false,
      u"<MetaInfo connection=\"Output4\"><RecordInfo>\n\t<Field name=\"k\" type=\"Int64\"/>\n"
      u"</RecordInfo></MetaInfo>");
  ASSERT_TRUE(run_->Create());
  VorlentHost::Downstream& four = run_->AddOutput(u"Output4");
  run_->PushAllRecords();
  EXPECT_EQ(run_->Texts(3), std::vector<std::u16string>{u"halt"});
  ASSERT_TRUE(four.Initialised());
  EXPECT_EQ(four.Layout().GetField(0)->GetFieldType(), KBT::E_FT_Int64);
  EXPECT_EQ(four.CloseCalls(), 1);
  EXPECT_EQ(four.FreeCalls(), 1);
}

TEST_F(RunStandIn, ACancelKillsTheStandInAndItsChildren) {
  ToolRun& run = Tool("cat <&4 >/dev/null\nsleep 60 &\nsleep 60\n");
  run.engine.CancelAfterProgress(2);
  VorlentHost::Upstream& in = run.AddInput(u"in");
  ASSERT_EQ(in.Init(kLayout), 1);
  in.Push(Row(1));
  in.Close();
  EXPECT_FALSE(run.Done());
  EXPECT_EQ(run.Texts(3), std::vector<std::u16string>{u"User Canceled"});
}

// An R that stalls in the middle of a chunk (here for a minute) does not
// hold up a cancel: the run ends within seconds, cancelled.
TEST_F(RunStandIn, ACancelEndsARunWhoseRStallsInTheMiddleOfAChunk) {
  ToolRun& run = Tool(
      "cat <&4 >/dev/null\n"
      "out1=$(echo \"$args\" | grep -o \"VorlentOutput1<-'[^']*'\" | sed \"s/.*<-'//; s/'$//\")\n"
      "echo '__VorlentDataRows 1 5' >&3\n"
      "exec 5>\"$out1\"\n"
      "printf '\\x20\\x00\\x00\\x00<\\x00R\\x00' >&5\n"  // a layout of 32 units, 2 of them sent
      "sleep 60\n");
  VorlentHost::Downstream& out = run.AddOutput(u"Output1");
  run.engine.CancelAfterProgress(2);
  const auto start = std::chrono::steady_clock::now();
  run.PushAllRecords();
  const long long tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
  EXPECT_FALSE(run.Done());
  EXPECT_EQ(run.Texts(3), std::vector<std::u16string>{u"User Canceled"}) << run.Transcript();
  EXPECT_LT(tookMs, 20000) << "the cancel waited for R";
  EXPECT_EQ(out.RecordCount(), 0u);
}

// A PNG of the given width: signature, IHDR, IEND.
std::string Png(uint32_t width) {
  std::string b("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>(width >> s));
  b.append("\0\0\0\x01\x08\x06\0\0\0\x01\x02\x03\x04", 13);
  b.append("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  return b;
}

// Images that R finished before the run read any, each on an instance of
// its own, with opens that wrote nothing between them, all arrive when R
// ends.
TEST_F(RunStandIn, EveryImageRFinishedArrivesWhenREnds) {
  std::string body =
      "cat <&4 >/dev/null\n"
      "out2=$(echo \"$args\" | grep -o \"VorlentOutput2<-'[^']*'\" | sed \"s/.*<-'//; s/'$//\")\n";
  for (int width : {31, 32, 33}) {
    const std::string name = "image" + std::to_string(width);
    home_.Write(name, Png(static_cast<uint32_t>(width)));
    body += "cat \"" + home_.File(name) + "\" >\"$out2\"\n";
    if (width == 31) body += "for empty in 1 2 3 4 5 6 7 8 9 10; do : >\"$out2\"; done\n";
  }
  body += "echo '__VorlentPNG 2' >&3\n";
  // How far the run has read when R ends varies: a few runs see to it.
  for (int repeat = 0; repeat < 6; ++repeat) {
    SCOPED_TRACE("run " + std::to_string(repeat + 1));
    ToolRun& run = Tool(body);
    VorlentHost::Downstream& graphs = run.AddOutput(u"Graph");
    run.PushAllRecords();
    ASSERT_TRUE(run.Done()) << run.Transcript();
    ASSERT_EQ(graphs.RecordCount(), 3u) << run.Transcript();
    for (size_t i = 0; i < 3; ++i)
      EXPECT_NE(Utf8(graphs.FieldText(i, 0)).find("width=\"" + std::to_string(31 + i) + "\""),
                std::string::npos)
          << i;
  }
}

TEST_F(RunStandIn, AnRThatNeverOpensItsConsoleFailsTheStart) {
  const std::string path = home_.Write("bin/R", "#!/bin/bash\nexec sleep 5\n");
  chmod(path.c_str(), 0700);
  run_ = std::make_unique<ToolRun>(home_.path());
  run_->properties = ToolProperties("1\n");
  ASSERT_TRUE(run_->Create());
  run_->PushAllRecords();
  ASSERT_EQ(run_->Texts(3).size(), 1u);
  EXPECT_EQ(Utf8(run_->Texts(3)[0]).rfind("VorlentProcessManager::Start: Timed out in", 0), 0u)
      << run_->Transcript();
}

// A serve that fails after R's last console line still reaches the engine.
TEST_F(RunStandIn, AWritersLastMessageIsSentBeforeTheRunEnds) {
  ToolRun& run = Tool(
      "cat <&4 >/dev/null\n"
      "for p in $inputs; do cat \"$p\" >/dev/null; done\n");
  const char16_t layoutXml[] =
      u"<RecordInfo>\n\t<Field name=\"shape\" size=\"2147483647\" type=\"SpatialObj\"/>\n"
      u"</RecordInfo>\n";
  VorlentHost::Upstream& in = run.AddInput(u"shapes");
  ASSERT_EQ(in.Init(layoutXml), 1);
  KBT::RecordInfo layout;
  layout.InitFromXml(KBT::MiniXmlParser::TagInfo(layoutXml));
  auto r = layout.CreateRecord();
  const char damaged[] = "not a spatial blob";
  layout.GetField(0)->SetFromBlob(r.get(), KBT::TBlobVal<void>{sizeof damaged, damaged});
  const uint8_t* bytes = KBT::RecordBytes(r->GetRecord());
  in.Push(std::vector<uint8_t>(bytes, bytes + r->TotalSize()));
  in.Close();
  EXPECT_TRUE(run.Done()) << run.Transcript();
  EXPECT_EQ(run.Texts(3).size(), 1u) << run.Transcript();
}

// Bytes on an output that R never announced end the run with the misuse
// error, rather than holding the run up.
TEST_F(RunStandIn, UnannouncedOutputBytesAreAMisuse) {
  ToolRun& run = Tool(
      "cat <&4 >/dev/null\n"
      "out3=$(echo \"$args\" | grep -o \"VorlentOutput3<-'[^']*'\" | sed \"s/.*<-'//; s/'$//\")\n"
      "echo 'stray bytes' >\"$out3\"\n");
  run.PushAllRecords();
  EXPECT_FALSE(run.Done());
  EXPECT_EQ(run.Texts(3),
            std::vector<std::u16string>{
                u"Incorrect use of VorlentReportOutput or VorlentOutputX variables."})
      << run.Transcript();
}

// R that cannot be started fails the run after the writers have started:
// they are stopped and their pipes go.
TEST_F(RunStandIn, AnRThatCannotBeStartedFailsTheRunAndStopsTheWriters) {
  const std::string path = home_.Write("bin/R", "not a program\n");
  chmod(path.c_str(), 0600);
  run_ = std::make_unique<ToolRun>(home_.path());
  run_->properties = ToolProperties("1\n");
  ASSERT_TRUE(run_->Create());
  VorlentHost::Upstream& in = run_->AddInput(u"in");
  ASSERT_EQ(in.Init(kLayout), 1);
  in.Push(Row(1));
  in.Close();
  EXPECT_FALSE(run_->Done());
  ASSERT_EQ(run_->Texts(3).size(), 1u) << run_->Transcript();
  EXPECT_EQ(Utf8(run_->Texts(3)[0])
                .rfind("VorlentProcessManager: Error executing VorlentCmd\n CommandLine: \"", 0),
            0u)
      << run_->Transcript();
}

// An R that closes its console but does not end is terminated.
TEST_F(RunStandIn, AnRThatDoesNotEndIsTerminated) {
  ToolRun& run = Tool("cat <&4 >/dev/null\nexec 3>&- 4<&-\nexec sleep 30\n");
  run.PushAllRecords();
  EXPECT_EQ(run.Texts(3),
            std::vector<std::u16string>{u"The R.exe exit code (4294967295) indicated an error."});
}

// Processes whose command line names the text, waiting a little for killed
// ones to go.
std::vector<pid_t> ProcessesLeft(const std::string& text) {
  std::vector<pid_t> left = ProcessesMentioning(text);
  for (int i = 0; i < 500 && !left.empty(); ++i) {
    usleep(10000);
    left = ProcessesMentioning(text);
  }
  return left;
}

// Something the script started in the background holds R's console open:
// the run ends when R has ended, and what R started goes with it. One that
// left R's process group (a daemon of its own) is not the run's to end; the
// run still ends.
TEST_F(RunStandIn, ABackgroundProcessDoesNotHoldTheRunUp) {
  struct Case {
    const char* start;
    const char* end;
    bool done;
    bool ended;  // whether the run ends it
  } cases[] = {
      {"", "exit 0", true, true},
      {"", "exit 1", false, true},
      {"setsid ", "exit 0", true, false},
  };
  for (const Case& c : cases) {
    const std::string sleeper = home_.path() + "/background-sleep";
    unlink(sleeper.c_str());
    ASSERT_EQ(symlink("/bin/sleep", sleeper.c_str()), 0);
    ToolRun& run = Tool("cat <&4 >/dev/null\n" + std::string(c.start) + "\"" + sleeper +
                        "\" 60 &\necho 'started it' >&3\n" + c.end + "\n");
    const auto start = std::chrono::steady_clock::now();
    run.PushAllRecords();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_LT(seconds, 20) << c.start << c.end << ": the run waited for the background process";
    EXPECT_EQ(run.Done(), c.done) << run.Transcript();
    EXPECT_EQ(run.Texts(1), std::vector<std::u16string>{u"started it"}) << run.Transcript();
    if (!c.done) {
      EXPECT_EQ(run.Texts(3),
                std::vector<std::u16string>{u"The R.exe exit code (1) indicated an error."});
    }
    if (c.ended) {
      EXPECT_EQ(ProcessesLeft(sleeper), std::vector<pid_t>()) << c.end;
    } else {
      for (pid_t p : ProcessesMentioning(sleeper)) kill(p, SIGKILL);
    }
    TearDown();
  }
}

// R ending while it writes a chunk fails the run with the pipe's text and,
// on a line of its own, how R ended.
TEST_F(RunStandIn, APipeThatFailsAsREndsSaysHowREnded) {
  struct Case {
    const char* end;
    const char16_t* says;
  } cases[] = {
      {"kill -9 $$", u"R was ended by signal 9 (Killed)."},
      {"exit 1", u"R ended with exit status 1."},
      {"exit 143", u"R was ended by signal 15 (Terminated)."},
  };
  for (const Case& c : cases) {
    ToolRun& run = Tool(
        "cat <&4 >/dev/null\n"
        "out1=$(echo \"$args\" | grep -o \"VorlentOutput1<-'[^']*'\" | sed \"s/.*<-'//; s/'$//\")\n"
        "echo '__VorlentDataRows 1 5' >&3\n"
        "exec 5>\"$out1\"\n"
        "printf 'ab' >&5\n"
        "sleep 0.2\n" +
        std::string(c.end) + "\n");
    run.AddOutput(u"Output1");
    run.PushAllRecords();
    EXPECT_FALSE(run.Done());
    EXPECT_EQ(
        run.Texts(3),
        std::vector<std::u16string>{
            std::u16string(u"InboundNamedPipe::ReadFile:  Not enough bytes read.\n") + c.says})
        << run.Transcript();
    TearDown();
  }
}

}  // namespace

namespace early {

// What is left of a run while the tool still exists: its processes, its pipe
// folder and the files in the engine's temp folder.
struct Leftovers {
  std::vector<pid_t> processes;
  std::set<std::string> pipeFolders;
  std::set<std::string> tempFiles;
  bool None() const { return processes.empty() && pipeFolders.empty() && tempFiles.empty(); }
};

}  // namespace early

class EarlyStart : public RunStandIn {
 protected:
  early::Leftovers Left() {
    // The engine's temp folder and the settings folder are there too.
    std::set<std::string> folders;
    for (const std::string& name : Entries(tmp_.path()))
      if (name.rfind("vorlent-pipes-", 0) == 0) folders.insert(name);
    return {ChildProcesses(), folders, Entries(run_->engine.TempFolder())};
  }
  // The stand-in notes its start in a file before anything else.
  ToolRun& Marked(const std::string& body, const std::string& script = "the script\n") {
    const std::string path = home_.Write(
        "bin/R", "#!/bin/bash\ntouch '" + home_.File("started") + "'\n" + kPrologue + body);
    chmod(path.c_str(), 0700);
    run_ = std::make_unique<ToolRun>(home_.path());
    run_->properties = ToolProperties(script);
    EXPECT_TRUE(run_->Create()) << run_->Transcript();
    return *run_;
  }
  bool Started() {
    struct stat st {};
    return stat(home_.File("started").c_str(), &st) == 0;
  }
};

// R starts once every input has its layout, loads while the records arrive,
// and reads each input whole once it is complete.
TEST_F(EarlyStart, RStartsOnceEveryInputHasItsLayoutAndReadsTheCompleteInputs) {
  ToolRun& run = Marked(
      "cat <&4 >/dev/null\n"
      "for p in $inputs; do echo \"read $(cat \"$p\" | wc -c)\" >&3; done\n");
  VorlentHost::Upstream& a = run.AddInput(u"a");
  VorlentHost::Upstream& b = run.AddInput(u"b");
  ASSERT_EQ(a.Init(kLayout), 1);
  EXPECT_FALSE(Started()) << "b has no layout yet";
  ASSERT_EQ(b.Init(kLayout), 1);
  EXPECT_TRUE(Started()) << "R was started before the records";
  EXPECT_FALSE(ChildProcesses().empty());
  for (int i = 0; i < 500; ++i) ASSERT_EQ(a.Push(Row(i)), 1);
  a.Close();
  for (int i = 0; i < 2; ++i) ASSERT_EQ(b.Push(Row(i)), 1);
  b.Close();
  ASSERT_TRUE(run.Done()) << run.Transcript();
  const std::vector<std::u16string> lines = run.Texts(1);
  ASSERT_EQ(lines.size(), 2u) << run.Transcript();
  // Each stream holds its header and its records: 498 records more in a.
  const long bytesA = std::stol(Utf8(lines[0]).substr(5));
  const long bytesB = std::stol(Utf8(lines[1]).substr(5));
  EXPECT_EQ((bytesA - bytesB) % 498, 0) << run.Transcript();
  EXPECT_GT(bytesA - bytesB, 498 * 4) << run.Transcript();
}

// What R says while the records arrive waits in its console and reaches the
// engine at the last close, in R's order, before what R says after reading.
TEST_F(EarlyStart, RsConsoleIsReadFromTheLastCloseInItsOrder) {
  ToolRun& run = Marked(
      "echo 'before the script' >&3\n"
      "cat <&4 >/dev/null\n"
      "for p in $inputs; do echo \"read $(cat \"$p\" | wc -c)\" >&3; done\n"
      "echo 'after the inputs' >&3\n");
  VorlentHost::Upstream& in = run.AddInput(u"in");
  ASSERT_EQ(in.Init(kLayout), 1);
  ASSERT_TRUE(Started());
  for (int i = 0; i < 100; ++i) ASSERT_EQ(in.Push(Row(i)), 1);
  in.Progress(0.5);
  EXPECT_TRUE(run.Texts(1).empty()) << "nothing of R's before the last close";
  in.Close();
  ASSERT_TRUE(run.Done()) << run.Transcript();
  const std::vector<std::u16string> lines = run.Texts(1);
  ASSERT_EQ(lines.size(), 3u) << run.Transcript();
  EXPECT_EQ(lines[0], u"before the script");
  EXPECT_EQ(Utf8(lines[1]).rfind("read ", 0), 0u);
  EXPECT_NE(lines[1], u"read 0");
  EXPECT_EQ(lines[2], u"after the inputs");
}

// A connection that comes after R was started is not in R's command line:
// that R is stopped and the run names every input.
TEST_F(EarlyStart, AConnectionAddedLaterIsInTheRunAll) {
  ToolRun& run = Marked(
      "cat <&4 >/dev/null\n"
      "for p in $inputs; do echo \"read $(cat \"$p\" | wc -c)\" >&3; done\n");
  VorlentHost::Upstream& a = run.AddInput(u"a");
  ASSERT_EQ(a.Init(kLayout), 1);
  EXPECT_TRUE(Started());
  VorlentHost::Upstream& b = run.AddInput(u"b");
  EXPECT_TRUE(ChildProcesses().empty()) << "the R that knew only a is stopped";
  ASSERT_EQ(b.Init(kLayout), 1);
  EXPECT_FALSE(ChildProcesses().empty());
  ASSERT_EQ(a.Push(Row(1)), 1);
  a.Close();
  b.Close();
  ASSERT_TRUE(run.Done()) << run.Transcript();
  EXPECT_EQ(run.Texts(1).size(), 2u) << run.Transcript();
}

// Only updating, the tool hands out stored metadata and starts no R; a real
// run starts it before the close.
TEST_F(EarlyStart, TheMetadataOnlyPassStartsNoR) {
  for (const bool updateOnly : {true, false}) {
    SCOPED_TRACE(updateOnly ? "update only" : "real run");
    std::remove(home_.File("started").c_str());
    // R waits at its input until the close serves it, as the real one does.
    ToolRun& run = Marked(
        "cat <&4 >/dev/null\n"
        "for p in $inputs; do cat \"$p\" >/dev/null; done\n");
    if (updateOnly) run.engine.SetInitVar(u"UpdateOnly", u"True");
    VorlentHost::Upstream& in = run.AddInput(u"in");
    ASSERT_EQ(in.Init(kLayout), 1);
    EXPECT_EQ(Started(), !updateOnly);
    EXPECT_EQ(ChildProcesses().empty(), updateOnly);
    in.Close();
    ASSERT_TRUE(run.Done()) << run.Transcript();
    EXPECT_EQ(Started(), !updateOnly);
    run.Close();
    EXPECT_TRUE(Left().None());
  }
}

// A run that ends while records still arrive (a cancel, a push the cache
// refuses, the engine giving the tool up) leaves no R, no pipe folder and no
// temp file; so does an R that cannot start, which fails at the last close
// as it always did.
TEST_F(EarlyStart, ARunEndedWhileRecordsArriveLeavesNothing) {
  enum class End { kCancel, kCancelThenClose, kPushRefused, kCannotStart };
  struct Case {
    const char* name;
    End end;
  } cases[] = {{"cancel, tool given up", End::kCancel},
               {"cancel, then the last close", End::kCancelThenClose},
               {"push refused", End::kPushRefused},
               {"R cannot start", End::kCannotStart}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(home_.File("started").c_str());
    ToolRun* run = nullptr;
    if (c.end == End::kCannotStart) {
      const std::string path = home_.Write("bin/R", "not a program\n");
      chmod(path.c_str(), 0600);
      run_ = std::make_unique<ToolRun>(home_.path());
      run_->properties = ToolProperties("1\n");
      ASSERT_TRUE(run_->Create());
      run = run_.get();
    } else {
      run = &Marked("cat <&4 >/dev/null\nfor p in $inputs; do cat \"$p\" >/dev/null; done\n");
    }
    if (c.end == End::kPushRefused) run->engine.SetMemoryGrant(0);
    VorlentHost::Upstream& in = run->AddInput(u"in");
    ASSERT_EQ(in.Init(kLayout), 1);
    if (c.end == End::kCannotStart) {
      EXPECT_TRUE(Left().None()) << "the failed start left nothing";
      EXPECT_TRUE(run->Texts(3).empty()) << run->Transcript();
    } else {
      EXPECT_FALSE(ChildProcesses().empty()) << "R started early";
    }
    switch (c.end) {
      case End::kCancel:
      case End::kCancelThenClose:
        ASSERT_EQ(in.Push(Row(1)), 1);
        run->engine.Cancel();
        in.Progress(0.5);
        EXPECT_EQ(run->Texts(3), std::vector<std::u16string>{u"User Canceled"});
        if (c.end == End::kCancelThenClose) in.Close();
        break;
      case End::kPushRefused: {
        int taken = 0;
        while (taken < 1000000 && in.Push(Row(taken)) == 1) ++taken;
        EXPECT_LT(taken, 1000000);
        EXPECT_FALSE(run->Texts(3).empty()) << "the cache refused a record";
        break;
      }
      case End::kCannotStart:
        ASSERT_EQ(in.Push(Row(1)), 1);
        in.Close();
        ASSERT_EQ(run->Texts(3).size(), 1u) << run->Transcript();
        EXPECT_EQ(
            Utf8(run->Texts(3)[0])
                .rfind("VorlentProcessManager: Error executing VorlentCmd\n CommandLine: ", 0),
            0u)
            << run->Transcript();
        break;
    }
    EXPECT_FALSE(run->Done());
    run->Close();
    EXPECT_TRUE(Left().None()) << "processes " << Left().processes.size() << ", pipe folders "
                               << Left().pipeFolders.size() << ", temp files "
                               << Left().tempFiles.size();
    EXPECT_TRUE(ProcessesMentioning(tmp_.path()).empty());
  }
}

// Waits until the file exists, at most a minute (the stand-in runs on a
// loaded machine too).
bool AppearsInTime(const std::string& path) {
  struct stat st {};
  for (int i = 0; i < 6000; ++i) {
    if (stat(path.c_str(), &st) == 0) return true;
    usleep(10000);
  }
  return false;
}

// A stand-in that runs its script as R does, each line as soon as it has it:
// a line "#!<command>" is a shell command. Once the preamble is in (R has
// loaded its packages) it notes "loaded", runs what more of the script comes
// within a second and notes "looked"; then it reads on.
std::string LineByLine(const std::string& loaded, const std::string& looked) {
  return "run() { case \"$1\" in '#!'*) eval \"${1#??}\";; esac; }\n"
         "while IFS= read -r line <&4; do\n"
         "  run \"$line\"\n"
         "  if [ \"$line\" = 'VorlentFullUpdate <- FALSE' ]; then\n"
         "    touch '" +
         loaded +
         "'\n"
         "    if IFS= read -r -t 1 line <&4; then run \"$line\"; fi\n"
         "    touch '" +
         looked +
         "'\n"
         "  fi\n"
         "done\n";
}

// An R started early has loaded its packages before the last close, but
// runs the user's script only in a run that goes ahead, and once: a run
// that ends before (a cancel, the tool given up) stops that R before its
// script's first line, and a connection added later stops it the same way,
// so that the R of the run proper runs the script alone.
TEST_F(EarlyStart, TheScriptRunsOnceAndOnlyInARunThatGoesAhead) {
  enum class Then { kLastClose, kCancel, kToolGivenUp, kConnectionAdded };
  struct Case {
    const char* name;
    Then then;
    size_t runs;  // of the script's first line
  } cases[] = {{"the last close", Then::kLastClose, 1},
               {"a cancel", Then::kCancel, 0},
               {"the tool given up", Then::kToolGivenUp, 0},
               {"a connection added", Then::kConnectionAdded, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ran = home_.File("ran");
    const std::string loaded = home_.File("loaded");
    const std::string looked = home_.File("looked");
    for (const std::string& f : {ran, loaded, looked}) std::remove(f.c_str());
    ToolRun& run = Marked(LineByLine(loaded, looked),
                          "#!echo ran >>'" + ran +
                              "'\n"
                              "#!for p in $inputs; do cat \"$p\" >/dev/null; done\n"
                              "#!echo 'script done' >&3\n");
    VorlentHost::Upstream& a = run.AddInput(u"a");
    ASSERT_EQ(a.Init(kLayout), 1);
    ASSERT_TRUE(AppearsInTime(looked)) << "R started early and had its preamble";
    EXPECT_TRUE(AppearsInTime(loaded));
    ASSERT_EQ(a.Push(Row(1)), 1);
    switch (c.then) {
      case Then::kLastClose:
        a.Close();
        EXPECT_TRUE(run.Done()) << run.Transcript();
        EXPECT_EQ(run.Texts(1), std::vector<std::u16string>{u"script done"});
        break;
      case Then::kCancel:
        run.engine.Cancel();
        a.Progress(0.5);
        EXPECT_EQ(run.Texts(3), std::vector<std::u16string>{u"User Canceled"});
        break;
      case Then::kToolGivenUp:
        break;
      case Then::kConnectionAdded: {
        VorlentHost::Upstream& b = run.AddInput(u"b");
        ASSERT_EQ(b.Init(kLayout), 1);
        a.Close();
        b.Close();
        EXPECT_TRUE(run.Done()) << run.Transcript();
        EXPECT_EQ(run.Texts(1), std::vector<std::u16string>{u"script done"});
        break;
      }
    }
    run.Close();
    EXPECT_TRUE(Left().None());
    EXPECT_EQ(Lines(FileText(ran)), std::vector<std::string>(c.runs, "ran"));
  }
}

// R starts with a vector heap for inputs of millions of rows, unless the
// engine's environment gives it one of its own.
TEST_F(RunStandIn, RStartsWithAHeapForItsInputs) {
  const char* before = std::getenv("R_VSIZE");
  const std::string saved = before ? before : "";
  struct Case {
    const char* engine;  // null: not set
    std::u16string seen;
  } cases[] = {{nullptr, u"vsize 256M"}, {"", u"vsize 256M"}, {"64M", u"vsize 64M"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine ? c.engine : "not set");
    if (c.engine)
      setenv("R_VSIZE", c.engine, 1);
    else
      unsetenv("R_VSIZE");
    ToolRun& run = Tool("cat <&4 >/dev/null\necho \"vsize $R_VSIZE\" >&3\n");
    run.PushAllRecords();
    ASSERT_TRUE(run.Done()) << run.Transcript();
    EXPECT_EQ(run.Texts(1), std::vector<std::u16string>{c.seen});
  }
  if (before)
    setenv("R_VSIZE", saved.c_str(), 1);
  else
    unsetenv("R_VSIZE");
}
