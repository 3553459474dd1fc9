/*
 * Runs one tool of a plug-in library and tells the user how it went. RunTool opens the inputs and
 * outputs first, then loads the plug-in, connects it to an engine, feeds it the records and closes
 * it; the outputs are put in place after that, and only if nothing failed. A cancel is noticed
 * through g_cancelRequested, which is looked at between steps and while records are read. The
 * RunResult it fills in is what ReportRun puts into words and ExitStatus turns into the process's
 * status.
 */
#include "host/cli/tool_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "host/cli/dropped_output.h"
#include "host/cli/input_file.h"
#include "host/cli/input_source.h"
#include "host/cli/kept_messages.h"
#include "host/cli/output_commit.h"
#include "host/cli/output_file.h"
#include "host/cli/r_settings.h"
#include "host/cli/record_writer.h"
#include "host/cli/run_leftovers.h"
#include "host/cli/run_messages.h"
#include "host/cli/tool_properties.h"
#include "host/engine.h"
#include "host/plugin_library.h"
#include "host/upstream.h"
#include "recordlib/error.h"
#include "recordlib/utf8_text.h"

namespace VorlentCli {

namespace {

constexpr int kToolId = 1;

// The text opens a sentence in ReportRun's late-signal warning, so the fallback is capitalised
// too.
const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGPIPE:
      return "SIGPIPE (a closed stdout or stderr)";
    default:
      return "A signal";
  }
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Message(const KBT::Error& e) {
  return KBT::WideToUtf8(e.GetMessage());
}

// RunTool holds each Input through a unique_ptr, so the upstream whose callbacks the tool is given
// keeps its address while the vector grows.
struct Input {
  std::string name;
  std::unique_ptr<InputFile> file;
  VorlentHost::Upstream upstream;
};

// The tool object's callbacks, closed when the run is over however it ends.
class OpenTool {
 public:
  OpenTool() = default;
  ~OpenTool() { Close(); }
  OpenTool(const OpenTool&) = delete;
  OpenTool& operator=(const OpenTool&) = delete;
  KBT::ToolCallbacks* Callbacks() { return &callbacks_; }
  // Called once the plug-in's entry point has succeeded; until then Close leaves the plug-in
  // alone.
  void MarkOpen() { open_ = true; }
  void Close() {
    // PI_Close is null unless the plug-in filled it in, as the callbacks start zeroed. Clearing
    // open_ afterwards makes a second Close harmless, which the destructor relies on after
    // RunTool's explicit call.
    if (open_ && callbacks_.PI_Close) callbacks_.PI_Close(callbacks_.Handle);
    open_ = false;
  }

 private:
  KBT::ToolCallbacks callbacks_{};
  bool open_ = false;
};

}  // namespace

// Gives a line for each written output, then one closing line. A failed or cancelled run can still
// have written some outputs, so those are named in the closing error.
void ReportRun(const RunResult& result, Terminal& terminal) {
  auto count = [](uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::vector<std::string> written;
  for (const auto& o : result.outputs) {
    if (o.written) {
      written.push_back(o.name);
      terminal.Note(
          o.name + ": " +
          (o.graphs ? count(o.records, "graph", "graphs") : count(o.records, "record", "records")) +
          " -> " + o.path +
          (o.graphs && !IsReportPageName(o.path) ? " (name the file .html to see them)" : ""));
    } else if (result.succeeded) {
      // Said only after a success; otherwise the closing error already covers what was not
      // written.
      terminal.Note(o.name + ": the tool sent nothing; " + o.path + " was not written");
    }
  }
  if (result.succeeded && result.lateSignal != 0)
    terminal.Warning(std::string(SignalName(result.lateSignal)) +
                     " came while the outputs were put in place, too late to cancel the run.");
  char took[64];
  std::snprintf(took, sizeof took, "%.2f s", result.seconds);
  if (result.succeeded) {
    terminal.Note(std::string("Done in ") + took + ".");
    return;
  }
  std::string outcome = std::string(result.cancelled ? "The run was cancelled" : "The run failed") +
                        " after " + took + "; ";
  if (written.empty()) {
    terminal.Error(outcome + "no output was written.");
    return;
  }
  std::string names;
  // Three names become "A, B and C", two become "A and B": the last one takes " and ", the ones
  // between take a comma.
  for (size_t i = 0; i < written.size(); ++i)
    names += (i == 0 ? "" : i + 1 == written.size() ? " and " : ", ") + written[i];
  terminal.Error(outcome + "only " + names + (written.size() == 1 ? " was" : " were") +
                 " written.");
}

// Follows the shell's convention for a process ended by a signal: SIGTERM (15) gives 143. A cancel
// that came without a signal has cancelSignal 0 and counts as SIGINT, giving 130.
int ExitStatus(const RunResult& result) {
  if (result.succeeded) return 0;
  if (!result.cancelled) return 1;
  return 128 + (result.cancelSignal > 0 ? result.cancelSignal : SIGINT);
}

RunResult RunTool(const RunOptions& options, Terminal& terminal) {
  auto started = std::chrono::steady_clock::now();
  RunResult result;
  // Each return of RunTool passes through here, so the time is set however the run ends. Returns
  // before the outputs are summed up leave result.outputs empty, which ReportRun words as no
  // output written.
  auto finish = [&]() {
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
  };
  auto cancelled = [&]() {
    result.cancelled = true;
    result.cancelSignal = g_cancelSignal;
    return finish();
  };

  std::u16string properties;
  std::string title;
  std::vector<std::unique_ptr<Input>> inputs;
  std::vector<std::unique_ptr<OutputFile>> outputs;
  const std::string tempFolder = TempParentFolder(options.tempParent);
  RInstallation ownR;
  try {
    // Before anything is made in it, or beside the outputs.
    CheckTempFolder(tempFolder);
    // R is looked for only when the run must write its own settings folder; a named folder leaves
    // ownR as it was made.
    if (options.settingsFolder.empty()) ownR = FindR();
    if (!options.script.empty()) {
      properties =
          WrapScriptInProperties(ReadUtf8File(options.script, tempFolder), options.fullUpdate);
      title = BaseName(options.script);
    } else {
      properties = Utf8ToUtf16(ReadUtf8File(options.tool, tempFolder));
      title = BaseName(options.tool);
    }
    for (const NamedFile& f : options.inputs) {
      auto in = std::make_unique<Input>();
      in->name = f.name;
      in->file = OpenInputFile(f.path, tempFolder);
      inputs.push_back(std::move(in));
    }
    for (const NamedFile& f : options.outputs) {
      outputs.push_back(std::make_unique<OutputFile>(f.name, f.path, options.typedCsvHeader));
      // Registered as soon as the output exists, so it is already listed if opening a later one
      // throws.
      RunLeftovers::Get().Add(outputs.back()->TempPath());
    }
  } catch (const RunCancelled&) {
    return cancelled();
  } catch (const KBT::Error& e) {
    // What a cancel made fail (a writer of a pipe ended by the same Ctrl-C)
    // is shown, and the run counts as cancelled.
    terminal.Error(Message(e));
    return g_cancelRequested != 0 ? cancelled() : finish();
  }
  // Cancelled while it opened what it reads: nothing of the tool has started.
  if (g_cancelRequested != 0) return cancelled();

  std::unique_ptr<VorlentHost::PluginLibrary> plugin;
  // Checked ahead of loading so that a missing library gets a message with a way out instead of
  // the loader's own error.
  if (access(options.plugin.c_str(), R_OK) != 0) {
    terminal.Error(options.plugin +
                   ": the plug-in library is not there (build it, or name it with --plugin)");
    return finish();
  }
  try {
    plugin = std::make_unique<VorlentHost::PluginLibrary>(options.plugin);
  } catch (const std::exception& e) {
    terminal.Error(options.plugin + ": " + e.what());
    return finish();
  }

  // Set by the message listener, read while records are pushed and again when success is decided.
  bool failed = false;
  KeptMessages kept;                                    // for the report pages
  std::vector<std::unique_ptr<DroppedOutput>> dropped;  // outlives the tool
  {
    // The tool is declared after the engine and its listeners in this block, so it is closed while
    // they still exist, on an early exit too.
    VorlentHost::Engine engine(tempFolder);
    RunLeftovers::Get().Add(engine.TempFolder());
    engine.SetEcho(nullptr);
    engine.SetKeepHistory(false);
    // Without a settings folder, one of the run's own, removed with the engine's temp folder.
    std::string settingsFolder = options.settingsFolder;
    if (settingsFolder.empty()) {
      settingsFolder = engine.TempFolder() + "/settings";
      try {
        WriteSettingsFolder(settingsFolder, ownR);
      } catch (const KBT::Error& e) {
        terminal.Error(Message(e));
        return finish();
      }
    }
    RunMessages shown({settingsFolder, options.settingsNamedBy, ownR, tempFolder});
    engine.SetMessageListener([&](const VorlentHost::EngineMessage& m) {
      // One message with an error status fails the run, even if the plug-in's calls all report
      // success.
      if (VorlentHost::IsErrorStatus(m.status)) failed = true;
      const RunMessages::Shown how = shown.Show(m, terminal);
      kept.Add(m.toolId, RunMessages::ShownStatus(m, how), m.text);
    });
    engine.SetProgressListener([&](const VorlentHost::ProgressReport& p) {
      terminal.Progress(p.fraction);
      // The answer carries the cancel request back to the engine with each progress report.
      return g_cancelRequested != 0;
    });
    // Set before the entry point is called, so the plug-in finds them however early it asks.
    engine.SetInitVar(u"SettingsPath", Utf8ToUtf16(settingsFolder));
    engine.SetInitVar(u"RunMode", Utf8ToUtf16(options.runMode));
    engine.SetInitVar(u"UpdateOnly", options.updateOnly ? u"True" : u"False");
    engine.SetInitVar(u"UpdateMode", Utf8ToUtf16(options.updateMode));
    engine.SetInitVar(u"ConvErrorLimit", Utf8ToUtf16(std::to_string(options.convErrorLimit)));
    engine.SetInitVar(u"OutputRecordCounts", options.recordCounts ? u"True" : u"False");

    OpenTool tool;
    // Takes the tool through its calls in order: entry point, connections, layouts, records, close
    // of the inputs. A 0 from a checked call means refusal and ends it with false.
    auto run = [&]() -> bool {
      if (plugin->Entry()(kToolId, properties.c_str(), engine.Callbacks(), tool.Callbacks()) == 0)
        return false;
      tool.MarkOpen();
      KBT::ToolCallbacks* t = tool.Callbacks();
      for (auto& in : inputs) {
        std::u16string name = Utf8ToUtf16(in->name);
        if (t->PI_AddIncomingConnection(t->Handle, u"", name.c_str(), in->upstream.Callbacks()) ==
            0)
          return false;
      }
      for (auto& out : outputs) {
        std::u16string name = Utf8ToUtf16(out->OutputName());
        if (t->PI_AddOutgoingConnection(t->Handle, name.c_str(), out->Callbacks()) == 0)
          return false;
      }
      // What the tool sends to an output no --output names is counted, and said to be dropped.
      for (int number = 1; number <= 5 && !options.updateOnly; ++number) {
        auto d = std::make_unique<DroppedOutput>(number);
        bool named = false;
        // An output the user named is already connected, so connecting a DroppedOutput of the same
        // name would give the tool that output twice.
        for (auto& out : outputs) named = named || out->OutputName() == d->OutputName();
        if (named) continue;
        std::u16string name = Utf8ToUtf16(d->OutputName());
        if (t->PI_AddOutgoingConnection(t->Handle, name.c_str(), d->Callbacks()) == 0) return false;
        dropped.push_back(std::move(d));
      }
      // All inputs announce their layout before the first record of any is pushed.
      for (auto& in : inputs)
        if (in->upstream.Init(in->file->RecordInfoXml()) == 0) return false;
      // The pass that only asks for layouts carries no records: upstream tools send none either.
      for (auto& in : inputs) {
        if (options.updateOnly) break;
        // Kept outside the callback because a false from it only stops the reading; the test after
        // ReadRecords needs to know why it stopped. Inputs are read one after another, each to its
        // end.
        bool refused = false;
        in->file->ReadRecords(
            [&](const KBT::RecordData* r) {
              refused = in->upstream.Push(r) == 0;
              return !refused && !failed && !g_cancelRequested;
            },
            [&](double f) { in->upstream.Progress(f); });
        if (refused || failed || g_cancelRequested) return false;
      }
      // Without inputs nothing is pushed from here, so the tool is told to produce its records
      // itself. With inputs, they are closed only after the last has been read.
      if (inputs.empty()) {
        t->PI_PushAllRecords(t->Handle, -1);
      } else {
        for (auto& in : inputs) in->upstream.Close();
      }
      return true;
    };
    bool ran = false;
    try {
      ran = run();
    } catch (const KBT::Error& e) {
      terminal.Error(Message(e));
    }
    // Done on every way out of run, also after a refusal or an error: the connections are freed
    // first, while the tool is still open.
    for (auto& in : inputs) in->upstream.Free();
    tool.Close();
    terminal.EndProgress();
    // Looked at after the tool is closed, so a cancel that came during the close counts as well.
    // The engine can be cancelled without a signal, and cancelSignal is then 0.
    result.cancelled = g_cancelRequested != 0 || engine.IsCancelled();
    result.cancelSignal = g_cancelRequested != 0 ? g_cancelSignal.load() : 0;
    result.succeeded = ran && !failed && !result.cancelled;
  }

  for (auto& out : outputs) {
    OutputSummary s{out->OutputName(), out->Path(), out->Records(), false, out->CarriesGraphs()};
    // An output's own fault fails a run the tool completed, and does so ahead of the commit, so no
    // output is put in place.
    if (!out->Fault().empty()) {
      terminal.Error(out->Fault());
      result.succeeded = false;
    }
    result.outputs.push_back(s);
  }
  if (result.succeeded)
    for (const auto& d : dropped)
      if (!d->Notice().empty()) terminal.Warning(d->Notice());
  if (result.succeeded) {
    std::vector<OutputFile*> received;
    // Maps a place in received back to its place in outputs. If the second of three outputs got
    // nothing, at is {0, 2} and commit.written[1] belongs to outputs[2].
    std::vector<size_t> at;
    for (size_t i = 0; i < outputs.size(); ++i) {
      if (!outputs[i]->Received()) continue;
      received.push_back(outputs[i].get());
      at.push_back(i);
    }
    RunContext context;
    context.title = title;
    context.messages.assign(kept.First().begin(), kept.First().end());
    // Marks where the gap lies: with 3 first and 2 last messages it is 3, so the ones left out
    // belong between messages[2] and messages[3].
    context.leftOutAfter = context.messages.size();
    context.messages.insert(context.messages.end(), kept.Last().begin(), kept.Last().end());
    context.messagesLeftOut = kept.LeftOut();
    CommitResult commit = CommitOutputs(received, context);
    for (const std::string& e : commit.errors) terminal.Error(e);
    // Copied whatever the outcome, so that a commit that stopped partway still reports the files
    // it wrote.
    for (size_t k = 0; k < received.size(); ++k) result.outputs[at[k]].written = commit.written[k];
    if (commit.outcome == CommitResult::Outcome::Cancelled) {
      result.cancelled = true;
      result.cancelSignal = g_cancelSignal;
    }
    result.succeeded = commit.outcome == CommitResult::Outcome::Written;
    result.lateSignal = LateSignal();
  }
  for (auto& out : outputs) out->Discard();
  return finish();
}

}  // namespace VorlentCli
