// The tool's work: the metadata-only pass, or a run of R over the inputs.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "platform/glot.h"
#include "platform/tick_count.h"
#include "plugin/console_line_splitter.h"
#include "plugin/inbound_named_pipe_consumer.h"
#include "plugin/input_connection.h"
#include "plugin/r_interface.h"
#include "plugin/r_names.h"
#include "plugin/r_session.h"
#include "plugin/script_hold.h"
#include "rtool/named_pipe.h"
#include "rtool/process_manager.h"

namespace KBT {

namespace {

// How long one pass of the console loop waits for R when nothing came.
constexpr uint32_t kConsolePollMs = 10;
constexpr size_t kConsoleReadBytes = 256;
// How long a failed pipe waits to see R's end, and how long R's console may
// stay open once R and its process group have ended (something that left the
// group holds it).
constexpr uint32_t kEndSeenMs = 500;
constexpr uint64_t kConsoleAfterEndMs = 1000;

Tstr<char> SlashesForward(const Tstr<char>& path) {
  std::string s(path.c_str(), path.Length());
  std::replace(s.begin(), s.end(), '\\', '/');
  return Tstr<char>(s.c_str(), s.size());
}

Tstr<char> Decimal(long long n) {
  return Tstr<char>(std::to_string(n).c_str());
}

bool IsUtf8Locale(const char* value) {
  if (!value) return false;
  std::string v(value);
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
}

// R's console must speak UTF-8: R takes its character type from LC_ALL, else
// LC_CTYPE, else LANG.
void GiveRUtf8CharacterType(VorlentProcessManager& process) {
  const char* all = std::getenv("LC_ALL");
  if (all && *all) {
    if (!IsUtf8Locale(all)) process.SetChildEnvironment("LC_ALL", "C.UTF-8");
    return;
  }
  const char* ctype = std::getenv("LC_CTYPE");
  const char* effective = ctype && *ctype ? ctype : std::getenv("LANG");
  if (!IsUtf8Locale(effective)) process.SetChildEnvironment("LC_CTYPE", "C.UTF-8");
}

// An installed tool keeps its R package in the library folder of its own
// install (<install>/library, beside <install>/plugin/x64/ that holds this
// library), since it is not in R's own library; R must look there first.
// Nothing is changed when the plug-in does not run from such an install.
void GiveRTheInstalledLibrary(VorlentProcessManager& process) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&GiveRUtf8CharacterType), &info) || !info.dli_fname) return;
  std::string folder(info.dli_fname);
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return;
  folder.resize(slash);
  const std::string library = folder + "/../../library";
  struct stat st {};
  if (stat((library + "/VorlentRBridge/DESCRIPTION").c_str(), &st) != 0) return;
  const char* libs = std::getenv("R_LIBS");
  process.SetChildEnvironment("R_LIBS", libs && *libs ? library + ":" + libs : library);
}

// R's vector heap starts small and grows by small steps, collecting at each:
// reading an input of millions of rows would collect over and over, each
// time walking every string read so far. A collection trigger of this size
// lets a read of millions of rows go with a few collections; it is not memory
// taken up front (R takes memory as its objects need it), and garbage left by
// R's start-up is still collected, as R's cons cells keep their own trigger.
// An R_VSIZE the engine's environment sets stays as it is.
constexpr const char* kRVectorHeapTrigger = "256M";

void GiveRAHeapForItsInputs(VorlentProcessManager& process) {
  const char* own = std::getenv("R_VSIZE");
  if (!own || !*own) process.SetChildEnvironment("R_VSIZE", kRVectorHeapTrigger);
}

Tstr<WChar> UnknownScriptFailure() {
  return Glot::s_pOneLang->XL("An unknown error occurred in @1.", "WriteScript");
}

}  // namespace

void GuardScriptWrite(const std::function<void()>& write, Tstr<WChar>& failure) {
  // A pipe failure (R quitting before the script's end) shows in R's console
  // and exit code; anything else would cut the script short unseen, and
  // nothing may leave the thread.
  try {
    write();
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    failure = Tstr<WChar>(e.what());
    if (failure.IsEmpty()) failure = UnknownScriptFailure();
  } catch (...) {
    failure = UnknownScriptFailure();
  }
}

void RInterface::RunIfAllInputsClosed() {
  for (auto& entry : inputs_)
    if (!entry.second->closed) return;
  // A later close (an input whose name another input already had) finds the
  // inputs map emptied by the run: it must not start a second one.
  if (ran_) return;
  ran_ = true;

  if (fullUpdate_ || !UpdateOnly()) {
    RunR();
  } else {
    for (int number = 1; number <= kOutputCount; ++number) {
      OutputSlot& slot = Output(number - 1);
      if (slot.connections->ConnectionCount() == 0) continue;
      Tstr<WChar> outer, inner;
      if (!FindStoredMetaInfo(number, outer, inner))
        throw Error(Glot::s_pOneLang->XL(
            "There is no valid metadata for the outgoing connection @1.  Run the workflow to "
            "generate valid metadata.",
            Tstr<WChar>(number).c_str()));
      engine_->ReportMessage(engine_->Handle, toolId_, MT_MetaInfo,
                             Glot::Interpolate(outer).c_str());
      slot.connections->Init(inner.c_str());
      slot.connections->Close();
    }
  }
  FlushWorkerMessages();
  engine_->ReportMessage(engine_->Handle, toolId_, MT_Complete, u"");
}

void RInterface::StartREarlyWhenReady() noexcept {
  if (!early_.MayStart() || inputs_.empty() || (!fullUpdate_ && UpdateOnly())) return;
  for (auto& entry : inputs_)
    if (!entry.second->cache || entry.second->layout.NumFields() == 0) return;
  std::unique_ptr<RSession> session;
  try {
    session.reset(new RSession(*this));
    LaunchR(*session);
    early_.Started(std::move(session));
  } catch (...) {
    // An R that cannot start now is not tried again before the last close,
    // which starts it and reports why it fails. The writers' pipes live in
    // the session's folder.
    StopInputWriters();
    session.reset();
    early_.Failed();
  }
}

void RInterface::AbandonEarlyStart() noexcept {
  if (!early_.HasR()) return;
  // The writers' pipes live in the session's folder.
  StopInputWriters();
  early_.Abandon();
}

void RInterface::StopInputWriters() noexcept {
  for (auto& entry : inputs_) {
    try {
      entry.second->StopWriter();
    } catch (...) {
    }
  }
}

void RInterface::LaunchR(RSession& session) {
  CheckInputNamesInR();
  VorlentProcessManager& process = session.process;
  const Tstr<char> base = process.GetPipeBaseName();
  for (int k = 1; k <= kOutputCount; ++k) Output(k - 1).pipeName = base + "_output" + Decimal(k);

  Tstr<char> inputsList;
  int position = 0;
  for (auto& entry : inputs_) {
    InputConnection& input = *entry.second;
    const int number = position++;
    if (!input.cache) continue;
    const Tstr<char> pipeName = base + "_" + Decimal(number);
    input.PrepareWriter(pipeName);
    inputsList += inputsList.IsEmpty() ? "VorlentInputs<-list(" : ",";
    inputsList += "'" + RInputNameLiteral(input.name) + "'='" + SlashesForward(pipeName) + "'";
  }
  if (!inputsList.IsEmpty()) inputsList += ")";

  for (int i = 0; i < kOutputCount; ++i) Output(i).pipeName = SlashesForward(Output(i).pipeName);

  // Neither save the workspace into the engine's temp folder nor load one
  // an earlier run left there.
  Tstr<char> args = Tstr<char>("--args VorlentReportOutput<-'") + Output(1).pipeName +
                    "' VorlentDataOutput<-'" + Output(0).pipeName + "' ";
  for (int k = 1; k <= kOutputCount; ++k)
    args += "VorlentOutput" + Decimal(k) + "<-'" + Output(k - 1).pipeName + "' ";
  // The engine's cap on each field's conversion messages, for the values the
  // script writes (0: none); a number is one word of digits.
  const int32_t convErrorLimit = messageSink_.ConvErrorLimit;
  args += "VorlentConvErrorLimit<-" + Decimal(convErrorLimit < 1 ? 0 : convErrorLimit) + " ";
  args += inputsList;
  const Tstr<WChar> commandLine = Tstr<WChar>("\"") + rExecutable_ +
                                  u"\" CMD BATCH --silent --slave --no-save --no-restore \"" +
                                  Tstr<WChar>(args.c_str()) + u"\"";

  GiveRUtf8CharacterType(process);
  GiveRTheInstalledLibrary(process);
  GiveRAHeapForItsInputs(process);
  if (!session.rTemp.Path().empty()) process.SetChildEnvironment("TMPDIR", session.rTemp.Path());
  // Every output pipe exists before R can open it: R opening a missing
  // path would make a plain file there.
  for (int i = 0; i < kOutputCount; ++i) {
    ArmOutputPipe(Output(i));
    ArmOutputPipe(Output(i));
  }
  StartR(process, commandLine);
  Tstr<WChar>& scriptFailure = session.scriptFailure;
  ScriptHold& hold = session.hold;
  process.StartScriptWriter([this, &scriptFailure, &hold](OutboundNamedPipe& pipe) {
    GuardScriptWrite([&] { WriteScript(pipe, hold); }, scriptFailure);
  });
}

void RInterface::RunR() {
  // An R started early has loaded its packages meanwhile and waits for the
  // rest of its script; its console holds what it said so far, read below in
  // order.
  std::unique_ptr<RSession> session = early_.Take();
  if (!session) {
    session.reset(new RSession(*this));
    try {
      LaunchR(*session);
    } catch (...) {
      CleanUpAfterFailure(*session);
      throw;
    }
  }
  session->GoAhead();
  VorlentProcessManager& process = session->process;
  try {
    for (auto& entry : inputs_)
      if (entry.second->writer) entry.second->ServeWriter();

    std::string lastLine;
    const bool readToEnd = ReadConsole(process, lastLine);
    process.StopProcess();
    if (!session->scriptFailure.IsEmpty()) throw Error(session->scriptFailure);
    if (!lastLine.empty()) ProcessConsoleLine(lastLine.data(), lastLine.size());
    if (fullUpdate_) FinishFullUpdate();
    CloseOutputs();
    // A full update that has its layouts stops R itself; the exit code of
    // that stop is not R's failure.
    if (readToEnd && process.GetExitCode() != 0)
      throw Error(
          Glot::s_pOneLang->XL("The R.exe exit code (@1) indicated an error.",
                               Tstr<WChar>(Decimal(process.GetExitCode()).c_str()).c_str()));
  } catch (const NamedPipeError& e) {
    // A pipe that failed under R's end says how R ended, on a line of its own.
    const Tstr<WChar> ended = process.DescribeEnd(kEndSeenMs);
    CleanUpAfterFailure(*session);
    if (ended.IsEmpty()) throw;
    throw NamedPipeError(e.GetMessage() + u"\n" + ended);
  } catch (...) {
    CleanUpAfterFailure(*session);
    throw;
  }
}

void RInterface::CleanUpAfterFailure(RSession& session) noexcept {
  try {
    ClearInputs(true);
  } catch (...) {
  }
  for (int number = 1; number <= kOutputCount; ++number) {
    OutputSlot& slot = Output(number - 1);
    if (slot.consumer || slot.connections->ConnectionCount() == 0 ||
        slot.connections->IsInitialised())
      continue;
    try {
      Tstr<WChar> outer, inner;
      if (FindStoredMetaInfo(number, outer, inner)) slot.connections->Init(inner.c_str());
    } catch (...) {
    }
  }
  session.Stop();
  for (int i = 0; i < kOutputCount; ++i) {
    OutgoingConnectionSet& connections = *Output(i).connections;
    if (connections.ConnectionCount() == 0 || !connections.IsInitialised() ||
        connections.IsClosed())
      continue;
    try {
      connections.Close();
    } catch (...) {
    }
  }
}

void RInterface::StartR(VorlentProcessManager& process, const Tstr<WChar>& commandLine) {
  const Tstr<WChar> line = commandLine + u" " + Tstr<WChar>(process.ScriptPipeName().c_str()) +
                           u" " + Tstr<WChar>(process.ConsolePipeName().c_str());
  process.CreateConsolePipes();
  process.LaunchProcess(line, Tstr<WChar>(InitVar(u"TempPath")));
  process.Start();
}

void RInterface::WriteScript(OutboundNamedPipe& pipe, ScriptHold& hold) const {
  auto write = [&pipe](const char* text, size_t n) {
    if (n) pipe.WriteFile(text, static_cast<uint32_t>(n));
  };
  auto writeText = [&write](const char* text) { write(text, std::strlen(text)); };
  writeText(
      "cat(R.version.string,\"-\", R.version$arch, \"\\n\")\n"
      "for(s in commandArgs(TRUE)) eval(parse(text=s))\n"
      "msg.consts <- list(INFO=1, WARNING=2, ERROR = 3, FIELD_CONVERSION_ERROR=5)\n"
      "priority.consts <- list(LOW=1, MEDIUM=2, HIGH = 3)\n"
      "hasCorrectRcpp <- suppressWarnings(require(Rcpp, NULL, TRUE))\n"
      "if(!hasCorrectRcpp) {\n"
      "stop(\"Unable to load the Rcpp package - Use the R installer provided by Vorlent\")}\n");
  writeText(
      "hasCorrectBridge <- suppressWarnings(require(VorlentRBridge, NULL, TRUE))\n"
      "if(!hasCorrectBridge) {\n"
      "stop(\"Unable to load the VorlentRBridge package - Use the R installer provided by "
      "Vorlent\")}\n");
  writeText("loadVorlentRPackages()\n");
  writeText(fullUpdate_ ? "VorlentFullUpdate <- TRUE\n" : "VorlentFullUpdate <- FALSE\n");
  // R has loaded its packages with that; the user's script waits until the
  // run goes ahead, and a run that does not never gives it to R.
  if (!hold.Wait()) return;
  // A script may be larger than one write can say.
  const char* script = script_.c_str();
  size_t left = script_.Length();
  while (left > 0) {
    const size_t n = std::min<size_t>(left, 1u << 20);
    write(script, n);
    script += n;
    left -= n;
  }
  writeText("\ncat(\"__VorlentExit\\n\")\nq(runLast=FALSE)\n");
}

void RInterface::ArmOutputPipe(OutputSlot& slot) {
  KBT::ArmOutputPipe(slot.currentPipe, slot.sparePipe, slot.pipeName.c_str());
}

bool RInterface::ReadConsole(VorlentProcessManager& process, std::string& lastLine) {
  R_InboundNamedPipe& console = *process.GetConsolePipe();
  ConsoleLineSplitter splitter;
  const ConsoleLineSplitter::LineHandler handler = [this](const char* line, size_t length) {
    return ProcessConsoleLine(line, length);
  };
  char bytes[kConsoleReadBytes];

  // Only what a consumer will read counts: bytes R wrote to an output it
  // never announced are nobody's, and CloseOutputs refuses them.
  auto outputsHoldData = [this]() {
    for (int i = 0; i < kOutputCount; ++i) {
      OutputSlot& slot = Output(i);
      if (!slot.consumer) continue;
      if (slot.consumer->HoldsUnreadBytes()) return true;
      InboundNamedPipe* pipe = slot.currentPipe.get();
      if (!pipe || pipe->IsBroken() || !pipe->TestConnected()) continue;
      if (pipe->BytesAvailable() > 0) return true;
    }
    return false;
  };
  auto serveOutputs = [this]() {
    for (int i = 0; i < kOutputCount; ++i) {
      SmartPointer<InboundNamedPipeConsumer> consumer = Output(i).consumer;
      if (consumer) consumer->InputComplete();
    }
  };

  uint64_t endedAt = 0;
  for (;;) {
    if (console.IsBroken() && !outputsHoldData()) {
      // R has ended: what it closed last (an image's pipe) is seen now.
      serveOutputs();
      break;
    }
    // What R started in the background keeps its console open: once R has
    // ended, what it wrote is in the pipe already, and the rest of its group
    // goes, so that the console's end comes.
    if (endedAt == 0 && process.HasEnded()) {
      process.EndLeftovers();
      endedAt = GetTickCount64();
    }
    bool idle = true;
    while (uint32_t available = console.BytesAvailable()) {
      idle = false;
      const uint32_t n = console.ReadFile(
          bytes, static_cast<uint32_t>(std::min<size_t>(available, kConsoleReadBytes)), false);
      if (!splitter.Feed(bytes, n, handler)) return false;
    }
    serveOutputs();
    const uint64_t now = GetTickCount64();
    if (endedAt != 0 && !console.IsBroken() && now - endedAt >= kConsoleAfterEndMs &&
        !outputsHoldData())
      break;
    ReportRunProgressWhenDue();
    if (idle && !outputsHoldData()) {
      // R's console and every output a consumer reads: whichever R writes
      // to next ends the wait.
      InboundNamedPipe* watched[1 + kOutputCount] = {&console};
      for (int i = 0; i < kOutputCount; ++i)
        if (Output(i).consumer) watched[1 + i] = Output(i).currentPipe.get();
      InboundNamedPipe::WaitForData(watched, 1 + kOutputCount, kConsolePollMs);
    }
  }
  lastLine = splitter.TakeRest();
  return true;
}

}  // namespace KBT
