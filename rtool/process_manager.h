// VorlentProcessManager: the R process of one run and its two console pipes.
//
// It names the run's pipes (a private directory, see MakePrivatePipeDirectory,
// and a new UUID: base = "<dir>/<uuid>"; the script pipe is base + "_In", the
// console pipe base + "_Out"), creates the console pipes, starts R from the
// run's command line, waits until R has opened both, writes the script on a
// thread of its own, and stops or kills R.
//
// The command line is kept in its Windows form (messages quote it) and split
// into arguments by the Windows rules (SplitCommandLine). The program is
// started from that argument vector, never through a shell, under a guardian
// (GuardedProcess): the working directory is set for the child alone, its
// standard streams are the null device and every other descriptor is closed
// in the child (as a Windows child inherits no handles), its signal mask is
// cleared and SIGPIPE is reset to the default. The child's environment is the
// plug-in's, with LANGUAGE=en (R's console texts are matched in English) and
// any SetChildEnvironment entries.
//
// The program runs in a process group of its own, and stopping it ends the
// whole group: R's front end is a shell whose child is the interpreter, and
// neither they nor anything they started may outlive the run (a failed start,
// a time-out, a cancel or the teardown). What R started in the background
// ends once R has (EndLeftovers), so that it cannot hold R's console open.
// The guardian ends R and everything R started (in its group or not, a
// process that left for a session of its own too) when the run ends, and
// within milliseconds when the process that holds the plug-in dies (killed,
// or crashed) while R runs, blocked or not.
//
// Exit codes: the child's exit status; 4294967295 when it had to be
// terminated or died of a signal.
//
// The engine thread owns the manager; the script writer thread uses only the
// script pipe, and StopProcess and the destructor stop and join it before the
// pipe goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/guarded_process.h"
#include "platform/process_table.h"
#include "recordlib/tstr.h"
#include "rtool/named_pipe.h"

namespace KBT {

class VorlentProcessManager {
 public:
  static constexpr uint32_t kTerminatedExitCode = 0xFFFFFFFFu;
  static constexpr uint32_t kScriptPipeTimeoutMs = 5000;
  static constexpr uint32_t kConsolePipeTimeoutMs = 1000;
  static constexpr uint32_t kStopWaitMs = 250;
  // After SIGTERM, before SIGKILL.
  static constexpr uint32_t kTerminateGraceMs = 100;

  // Makes the pipe base name (and its private directory).
  VorlentProcessManager();
  ~VorlentProcessManager();
  VorlentProcessManager(const VorlentProcessManager&) = delete;
  VorlentProcessManager& operator=(const VorlentProcessManager&) = delete;

  void CreateConsolePipes();
  // Starts the program of the command line; workingDirectory empty: the host's.
  // A line that does not start with a double quote must name a ".exe"; the
  // part up to it is quoted. Failure throws Win32Error.
  void LaunchProcess(const Tstr<WChar>& commandLine,
                     const Tstr<WChar>& workingDirectory = Tstr<WChar>());
  // Waits until R has opened its console, then its script. A failure stops
  // the process and throws Error "VorlentProcessManager::Start: @1".
  void Start();
  // Destroys both console pipes (R sees its files end), gives R 250 ms to
  // end, terminates it otherwise (SIGTERM to its group, then SIGKILL), ends
  // whatever is left of its process group, and reaps it. Nothing when
  // already stopped.
  void StopProcess();
  // Kills every process of the run except R's front end itself: the
  // interpreter and all that it started (R's process group, and whatever
  // descends from the guardian, in a group or session of its own or not).
  void KillChildProcesses();

  // True once R's front end has ended. It is left unreaped until StopProcess:
  // its id, and so its group's, stays R's.
  bool HasEnded() const;
  // How R ended, waiting up to waitMs for it: "R ended with exit status 1."
  // or "R was ended by signal 9 (Killed)."; empty while R still runs. R's
  // front end is a shell: its status 128 + n tells that the interpreter was
  // ended by signal n.
  Tstr<WChar> DescribeEnd(uint32_t waitMs) const;
  // Once R's front end has ended: ends what is left of the run (what the
  // script started in the background), SIGTERM first, SIGKILL after
  // kTerminateGraceMs for what is still there.
  void EndLeftovers();

  // Adds or replaces a variable of the child's environment.
  void SetChildEnvironment(const std::string& name, const std::string& value);

  // Runs `write` on a thread of its own with the script pipe. When it
  // returns, or fails, the script pipe is closed, so that R always sees the
  // end of its script; a failure's text is kept for ScriptWriterFailed.
  void StartScriptWriter(std::function<void(OutboundNamedPipe&)> write);
  // True once the script writer has ended with a failure; its text in *message.
  bool ScriptWriterFailed(Tstr<WChar>* message) const;
  // True once the script writer has ended (or none was started).
  bool ScriptWriterDone() const;

  const Tstr<char>& GetPipeBaseName() const { return baseName_; }
  const std::string& GetPipeDirectory() const { return directory_; }
  Tstr<char> ScriptPipeName() const { return baseName_ + "_In"; }
  Tstr<char> ConsolePipeName() const { return baseName_ + "_Out"; }
  OutboundNamedPipe* GetScriptPipe() const { return script_.get(); }
  R_InboundNamedPipe* GetConsolePipe() const { return console_.get(); }
  uint32_t GetExitCode() const { return exitCode_; }
  pid_t GetProcessId() const { return pid_; }

  // The Windows rules for splitting a command line: the program name ends at
  // the closing quote or the first blank; then blanks and tabs separate
  // arguments outside double quotes, 2n backslashes before a quote give n
  // and the quote toggles quoting, 2n+1 give n and a literal quote, other
  // backslashes are literal, and "" inside quotes is a literal quote.
  // Arguments come back as UTF-8.
  static std::vector<std::string> SplitCommandLine(const Tstr<WChar>& line);

 private:
  void JoinScriptWriter();
  // R's group, while its id is still R's.
  void SignalGroup(int signal);
  // Whether a process of a reading belongs to the run and is not R's front end.
  bool IsOfRunButFrontEnd(const ProcessEntry& e, const ProcessTable& table) const;

  std::unique_ptr<GuardedProcess> process_;
  pid_t pid_ = -1;
  pid_t group_ = -1;  // R's process group: the id of R's front end
  std::unique_ptr<OutboundNamedPipe> script_;
  std::unique_ptr<R_InboundNamedPipe> console_;
  std::string directory_;
  Tstr<char> baseName_;
  uint32_t exitCode_ = 0;
  std::map<std::string, std::string> environment_;

  std::thread scriptWriter_;
  mutable std::mutex scriptMutex_;
  bool scriptDone_ = true;
  bool scriptFailed_ = false;
  Tstr<WChar> scriptError_;
};

}  // namespace KBT
