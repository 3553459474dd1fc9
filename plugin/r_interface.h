// RInterface: the tool object, one per R tool of a workflow.
//
// The entry point makes it and runs Init; the engine then adds connections,
// initialises and feeds the inputs, and the last input to close (or, with no
// inputs, the push-all call) runs the tool's work inside that call: either
// the metadata-only pass, which hands each connected output the MetaInfo
// stored in the tool's properties, or a real run of R (r_run.cpp), whose
// console is read line by line (console_protocol.cpp) while the output
// consumers read what R writes to the output pipes. PI_Close destroys it.
//
// Configuration comes from the tool's XML properties (a Configuration
// element with RScript and UseFullUpdate children, and stored MetaInfo
// elements, one per output), the engine's values and RPluginSettings.ini in
// the engine's settings folder (RVersion, and RExePath: R's home, whose
// bin/R is the program started).
//
// The MetaInfo text of an output:
//   <MetaInfo connection="OutputN">\n<RecordInfo ...>...</RecordInfo>\n[extra]</MetaInfo>\n
//
// Threads: everything here runs on the engine's thread, except WriteScript,
// which runs on the run's script thread, reads only the script and the
// full-update flag, both fixed before the run starts, and waits on its R
// session's hold.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/compare_no_case.h"
#include "plugin/early_r_start.h"
#include "plugin/inbound_named_pipe_consumer.h"
#include "plugin/output_slot.h"
#include "recordlib/error.h"
#include "recordlib/record_info.h"
#include "recordlib/smart_pointer.h"
#include "recordlib/tstr.h"
#include "rtool/engine_callbacks.h"
#include "rtool/generic_engine_vorlent.h"
#include "rtool/plugin_callbacks.h"

namespace KBT {

class InputConnection;
class OutboundNamedPipe;
class RSession;
class ScriptHold;
class VorlentProcessManager;

// The user cancelled (the engine answered a progress report with non-zero).
class ErrorUserCanceled : public Error {
 public:
  ErrorUserCanceled();
};

class RInterface : public OutputRun {
 public:
  static constexpr int kOutputCount = 5;
  // The plug-in's own version; its first two parts must lead the engine's.
  static constexpr const char* kPluginVersion = "11.5.1.31573";

  using InputMap = std::map<Tstr<WChar>, SmartPointerRefObj<InputConnection>, LessNoCaseUTF16>;

  RInterface(int toolId, EngineCallbacks* engine);
  virtual ~RInterface();
  RInterface(const RInterface&) = delete;
  RInterface& operator=(const RInterface&) = delete;

  // ---- configuration (r_interface.cpp) ----
  void Init(const WChar* properties);
  // The program to start, <RExePath>/bin/R; rVersion gets RVersion.
  Tstr<WChar> FindRExecutable(Tstr<WChar>& rVersion, const WChar* settingsPath);
  void CheckEngineVersion();
  static Tstr<char> ConvertScriptToAscii(const Tstr<WChar>& script);

  // ---- connections and inputs ----
  // The connection of that name, made and entered into the input map; when
  // the map already holds the name (without regard to case) the earlier entry
  // stays and the new connection, returned all the same, is not part of the
  // run.
  SmartPointerRefObj<InputConnection> AddIncomingConnection(const WChar* name);
  int AddOutgoingConnection(const WChar* name, InputCallbacks* downstream);
  int InitInput(InputConnection& input, const WChar* recordInfoXml);
  void UpdateInputProgress();
  void UpdateRunProgress();
  // Reports the run's progress (which may throw the engine's cancel) when a
  // second has passed since the last report; true when it reported.
  bool ReportRunProgressWhenDue();

  // ---- MetaInfo ----
  // changed is false when the stored properties hold a MetaInfo of that
  // connection equal to the new text, white space outside quotes aside.
  Tstr<WChar> BuildMetaInfoXml(const RecordInfo& layout, const Tstr<WChar>& connection,
                               const Tstr<WChar>& extra, const Tstr<WChar>& storedProperties,
                               bool& changed) const;
  static Tstr<WChar> MetaInfoText(const Tstr<WChar>& connection, const RecordInfo& layout);
  Tstr<WChar> MetaInfoXml(const Tstr<WChar>& connection, RecordInfo& layout) override {
    return MetaInfoText(connection, layout);
  }
  // Reports the text (status 10), then initialises the output's connections.
  void SendOutputMetaInfo(OutputSlot& slot, Tstr<WChar> metaInfo) override;
  GenericEngineBase* MessageSink() override { return &messageSink_; }
  void ReportRunProgressIfDue() override;

  // Refuses a run in which two inputs would reach R under one name (R
  // names its inputs after RInputName): one of them would be unreachable.
  void CheckInputNamesInR() const;

  // ---- the run (r_run.cpp) ----
  void RunIfAllInputsClosed();
  void RunR();
  // Starts R while the records still arrive, once its command line is known:
  // a real run, every input of the map initialised. R gets its preamble and
  // loads its packages, then waits for the rest of its script, which the run
  // proper (RunR) lets go once the last input has closed; it then serves
  // the inputs and reads the console. A failure leaves nothing of the
  // session and is not reported: the run starts R anew at the last close.
  // Never throws.
  void StartREarlyWhenReady() noexcept;
  // Stops an R started early, before it has seen the user's script, and lets
  // its session go (a connection that changes R's command line came, or the
  // tool goes); nothing without one.
  void AbandonEarlyStart() noexcept;
  void StartR(VorlentProcessManager& process, const Tstr<WChar>& commandLine);
  // The script thread's body: the preamble; then, once the hold lets go, the
  // script and the postamble. Nothing more when the hold is abandoned.
  void WriteScript(OutboundNamedPipe& pipe, ScriptHold& hold) const;
  // The spare instance of the output's pipe becomes current; a new spare waits.
  void ArmOutputPipe(OutputSlot& slot);

  // ---- the console protocol (console_protocol.cpp) ----
  // One console line (without its line end). False only in a full update,
  // when the run should stop reading R's console.
  bool ProcessConsoleLine(const char* line, size_t length);
  bool ProcessConsoleLine(const char* line) { return ProcessConsoleLine(line, WLen(line)); }
  void FlushWorkerMessages();
  void AddFieldMetainfo(int outputIndex, const Tstr<WChar>& name, const Tstr<WChar>& type, int size,
                        int scale, const Tstr<WChar>& source, const Tstr<WChar>& description);
  void AddGraphMetainfo(int outputIndex);
  void AnnounceGraphOutput(OutgoingConnectionSet& connections, const Tstr<WChar>& connection);
  void FinishFullUpdate();
  void CloseOutputs();

  // ---- state for the pieces of the run ----
  int ToolId() const { return toolId_; }
  EngineCallbacks* Engine() const { return engine_; }
  const Tstr<WChar>& Properties() const { return properties_; }
  const Tstr<WChar>& RExecutable() const { return rExecutable_; }
  const Tstr<WChar>& RVersion() const { return rVersion_; }
  const Tstr<char>& Script() const { return script_; }
  const Tstr<WChar>& PluginVersion() const { return pluginVersion_; }
  bool FullUpdate() const { return fullUpdate_; }
  double RProgress() const { return rProgress_; }
  OutputSlot& Output(int index) { return *outputs_[static_cast<size_t>(index)]; }
  const RecordInfo* FieldMetadata(int index) const {
    return fieldMetadata_[static_cast<size_t>(index)].get();
  }
  InputMap& Inputs() { return inputs_; }
  // Whether the engine ever added an incoming connection (the inputs map is
  // empty again after a run).
  bool HasIncomingConnections() const { return hasIncomingConnections_; }
  bool WarningPending() const { return warningPending_; }
  // The output index of an output name ("Output1".."Output5", "Output", "Graph"), or -1.
  int OutputIndex(const WChar* name) const;

  // The engine's value (never null).
  const WChar* InitVar(const WChar* name) const;
  // The engine's "UpdateOnly" starts with an upper-case T.
  bool UpdateOnly() const;

 private:
  // Stops every input's writer and destroys the inputs; with drain, what the
  // writers queued until they stopped goes to the engine first.
  void ClearInputs(bool drain);
  // Stops every input's writer; the inputs stay.
  void StopInputWriters() noexcept;
  // The real run's clean-up after a failure; never throws.
  void CleanUpAfterFailure(RSession& session) noexcept;
  // Names the run's pipes, prepares the input writers, starts R and the
  // script thread: everything of a run before the records are served.
  void LaunchR(RSession& session);
  // Reads R's console until it closed and the outputs are drained; lastLine
  // keeps an unterminated last line. False when a full update has seen
  // enough and R is to be stopped.
  bool ReadConsole(VorlentProcessManager& process, std::string& lastLine);
  // The stored MetaInfo element of output number (1 to 5); false when none.
  bool FindStoredMetaInfo(int number, Tstr<WChar>& outer, Tstr<WChar>& inner) const;
  void ReportProgressOrCancel(double fraction);

  int toolId_;
  EngineCallbacks* engine_;
  GenericEngine_Vorlent messageSink_;
  Tstr<WChar> properties_;
  Tstr<WChar> rExecutable_;
  Tstr<char> script_;
  Tstr<WChar> pluginVersion_;
  Tstr<WChar> rVersion_;
  double rProgress_ = 0;
  bool fullUpdate_ = false;
  int32_t fullUpdateTicks_ = 0;
  std::vector<std::unique_ptr<OutputSlot>> outputs_;
  std::unique_ptr<RecordInfo> fieldMetadata_[kOutputCount];
  std::map<Tstr<WChar>, int, LessNoCaseUTF16> outputNames_;
  InputMap inputs_;
  uint64_t lastProgressTime_ = 0;
  bool warningPending_ = false;
  bool hasIncomingConnections_ = false;
  bool ran_ = false;  // the tool's work is done once, whatever its outcome
  // R started before the last input closed; the run proper takes it over.
  // Last, so that it goes before the outputs its pipes belong to.
  EarlyRStart early_;
};

// The script thread's work: an Error (the script pipe's) goes on to the
// process manager; any other failure is kept in `failure` (its text, or the
// unknown error of "WriteScript") and ends the work quietly, so that the run
// can fail with it once the thread has ended.
void GuardScriptWrite(const std::function<void()>& write, Tstr<WChar>& failure);

// Every non-overlapping occurrence of find replaced, left to right.
Tstr<char> ReplaceAll(const Tstr<char>& text, const char* find, const char* replacement);

// Compares two texts skipping white space outside double quotes; 0 when equal.
int CompareIgnoringSpaces(const WChar* a, const WChar* b);

}  // namespace KBT
