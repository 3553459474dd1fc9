/*
 * Runs one R process from pipe creation to teardown and turns its end into an exit code or a
 * readable text. The expected order is CreateConsolePipes, LaunchProcess, Start,
 * StartScriptWriter, then StopProcess, which the destructor also calls. The engine thread and the
 * script writer thread share the script pipe and three result fields; scriptMutex_ guards the
 * fields, and joining the writer before the pipe is destroyed guards the pipe. Ending R works on
 * two scopes: signals to its process group, and searches of the process table for whatever else
 * belongs to the run.
 */
#include "rtool/process_manager.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "platform/convert_string.h"
#include "platform/glot.h"
#include "platform/pipe_folder.h"
#include "platform/process_table.h"
#include "platform/uuid_text.h"
#include "platform/win32_error.h"
#include "recordlib/error.h"
#include "rtool/start_thread.h"

extern char** environ;

namespace KBT {

namespace {

std::string ToUtf8(const std::u16string& s) {
  Tstr<char> out;
  ConvertString(out, s.data(), static_cast<long long>(s.size()), kCodePageUtf8);
  return std::string(out.c_str(), out.Length());
}

bool IsBlank(WChar c) {
  return c == u' ' || c == u'\t';
}

}  // namespace

VorlentProcessManager::VorlentProcessManager() {
  try {
    directory_ = MakePrivatePipeDirectory();
  } catch (const std::system_error& e) {
    Win32Error err;
    err.Init(Glot::s_pOneLang->XL("VorlentProcessManager: Error creating the pipe folder: "),
             e.code().value());
    throw err;
  }
  baseName_ = Tstr<char>(directory_.c_str()) + "/" + NewUuidText();
  environment_["LANGUAGE"] = "en";
}

// StopProcess can throw part way, so its exception is swallowed and the writer join and both pipe
// resets are repeated here; after a normal stop they do nothing. The directory is released last
// because the pipes are named inside it.
VorlentProcessManager::~VorlentProcessManager() {
  try {
    StopProcess();
  } catch (...) {
  }
  JoinScriptWriter();
  script_.reset();
  console_.reset();
  ReleasePrivatePipeDirectory(directory_);
}

void VorlentProcessManager::CreateConsolePipes() {
  script_.reset(new OutboundNamedPipe(ScriptPipeName().c_str(), kScriptPipeTimeoutMs));
  console_.reset(new R_InboundNamedPipe(ConsolePipeName().c_str(), kConsolePipeTimeoutMs));
  pid_ = -1;
  exitCode_ = 0;
}

void VorlentProcessManager::SetChildEnvironment(const std::string& name, const std::string& value) {
  environment_[name] = value;
}

std::vector<std::string> VorlentProcessManager::SplitCommandLine(const Tstr<WChar>& line) {
  std::vector<std::string> args;
  const WChar* c = line.c_str();
  const size_t n = line.Length();
  size_t i = 0;
  std::u16string arg;
  if (n == 0) return args;
  if (c[0] == u'"') {
    for (i = 1; i < n && c[i] != u'"'; ++i) arg += c[i];
    // Text between the closing quote and the next blank still joins the program name: "a b"c d
    // gives the name a bc and the argument d. Backslashes are ordinary characters in the name.
    if (i < n) ++i;
  }
  while (i < n && !IsBlank(c[i])) arg += c[i++];
  args.push_back(ToUtf8(arg));
  for (;;) {
    while (i < n && IsBlank(c[i])) ++i;
    if (i >= n) break;
    arg.clear();
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(c[i]))) {
      if (c[i] == u'\\') {
        size_t k = 0;
        while (i < n && c[i] == u'\\') {
          ++k;
          ++i;
        }
        // With three backslashes before a quote, k / 2 appends one backslash and the odd one makes
        // the quote literal. With two, one backslash is appended and the quote stays unread, so
        // the next pass toggles quoting on it.
        if (i < n && c[i] == u'"') {
          arg.append(k / 2, u'\\');
          if (k % 2) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(k, u'\\');
        }
        continue;
      }
      if (c[i] == u'"') {
        // Inside quotes a doubled quote yields one quote and quoting goes on, so "a""b c" is the
        // single argument a"b c.
        if (quoted && i + 1 < n && c[i + 1] == u'"') {
          arg += u'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c[i++];
    }
    // Pushed even when empty, so a bare "" on the line arrives as an empty argument.
    args.push_back(ToUtf8(arg));
  }
  return args;
}

void VorlentProcessManager::LaunchProcess(const Tstr<WChar>& commandLine,
                                          const Tstr<WChar>& workingDirectory) {
  Tstr<WChar> line = commandLine;
  if (line.Length() == 0 || line[0] != u'"') {
    std::u16string text(line.c_str(), line.Length());
    // The cut falls after the first match: C:\My R\R.exe --slave becomes "C:\My R\R.exe" --slave.
    // Without the quotes the split would end the program name at the blank after My.
    size_t exe = text.find(u".exe");
    if (exe == std::u16string::npos) throw Error(Glot::s_pOneLang->XL("Can only run .exe files"));
    std::u16string quoted = u"\"" + text.substr(0, exe + 4) + u"\"" + text.substr(exe + 4);
    line = Tstr<WChar>(quoted.data(), quoted.size());
  }

  // Captures line by reference, so the message quotes the command line as it was split, added
  // quotes included.
  auto fail = [&line](int err) {
    Win32Error e;
    e.Init(Glot::s_pOneLang->XL("@1\n CommandLine: @2\n Windows Error: ",
                                u"VorlentProcessManager: Error executing VorlentCmd", line.c_str()),
           err);
    throw e;
  };

  std::vector<std::string> args = SplitCommandLine(line);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    std::string name = eq ? std::string(*e, static_cast<size_t>(eq - *e)) : std::string(*e);
    // Host variables that environment_ overrides are left out here and appended below, so the
    // child doesn't get two entries for such a name.
    if (!environment_.count(name)) env.emplace_back(*e);
  }
  for (const auto& kv : environment_) env.push_back(kv.first + "=" + kv.second);

  std::string cwd;
  if (!workingDirectory.IsEmpty())
    cwd = ToUtf8(std::u16string(workingDirectory.c_str(), workingDirectory.Length()));
  try {
    process_ = std::make_unique<GuardedProcess>(args, env, cwd, directory_);
  } catch (const std::system_error& e) {
    fail(e.code().value());
  }
  pid_ = process_->Pid();
  group_ = pid_;
  exitCode_ = 0;
}

void VorlentProcessManager::Start() {
  try {
    if (!console_ || !script_) throw Error(Glot::s_pOneLang->XL("The console pipes do not exist"));
    console_->Connect(true);
    script_->Connect(true);
  } catch (const Error& e) {
    StopProcess();
    throw Error(Glot::s_pOneLang->XL("VorlentProcessManager::Start: @1", e.GetMessage().c_str()));
  }
}

void VorlentProcessManager::StartScriptWriter(std::function<void(OutboundNamedPipe&)> write) {
  // Assigning to a std::thread that is still joinable ends the program, so an earlier writer is
  // joined first.
  JoinScriptWriter();
  if (!script_) throw Error(Glot::s_pOneLang->XL("The console pipes do not exist"));
  {
    std::lock_guard<std::mutex> lock(scriptMutex_);
    scriptDone_ = false;
    scriptFailed_ = false;
    scriptError_ = Tstr<WChar>();
  }
  // The thread keeps this raw pointer; it stays valid because StopProcess and the destructor join
  // the writer before they reset script_.
  OutboundNamedPipe* pipe = script_.get();
  scriptWriter_ = StartThread(Glot::s_pOneLang->XL("write the script to R"),
                              [this, pipe, write = std::move(write)] {
                                // If R goes away while the script is being written, SIGPIPE would
                                // by default end the whole host process.
                                BlockSigpipeInThisThread();
                                bool failed = false;
                                Tstr<WChar> error;
                                try {
                                  write(*pipe);
                                } catch (const Error& e) {
                                  failed = true;
                                  error = e.GetMessage();
                                } catch (const std::exception& e) {
                                  failed = true;
                                  error = Tstr<WChar>(e.what());
                                }
                                // Closed before scriptDone_ is set, so whoever sees
                                // ScriptWriterDone return true after a run knows the close has
                                // been made.
                                pipe->Close();
                                std::lock_guard<std::mutex> lock(scriptMutex_);
                                scriptDone_ = true;
                                scriptFailed_ = failed;
                                scriptError_ = error;
                              });
}

bool VorlentProcessManager::ScriptWriterFailed(Tstr<WChar>* message) const {
  std::lock_guard<std::mutex> lock(scriptMutex_);
  if (scriptFailed_ && message) *message = scriptError_;
  return scriptFailed_;
}

bool VorlentProcessManager::ScriptWriterDone() const {
  std::lock_guard<std::mutex> lock(scriptMutex_);
  return scriptDone_;
}

void VorlentProcessManager::JoinScriptWriter() {
  if (!scriptWriter_.joinable()) return;
  // Cancelled before the join, which otherwise lasts until the write callback returns by itself.
  if (script_) script_->Cancel();
  scriptWriter_.join();
}

void VorlentProcessManager::StopProcess() {
  if (!script_ && !console_ && !process_) return;
  JoinScriptWriter();
  script_.reset();
  console_.reset();
  if (!process_) return;

  const bool terminated = !process_->WaitForEnd(kStopWaitMs);
  if (terminated) {
    SignalGroup(SIGTERM);
    process_->WaitForEnd(kTerminateGraceMs);
  }
  // Whatever is left of R's group goes with it, those that ignore SIGTERM
  // too; then the guardian ends every other process of the run.
  SignalGroup(SIGKILL);
  int code = 0, status = 0;
  // The status must be read before End and reset discard the process object.
  const bool known = process_->EndStatus(&code, &status);
  process_->End();
  process_.reset();
  // An exit with status 3 gives 3. Death by a signal gives 4294967295, and so does any R that
  // outlasted kStopWaitMs, even if it then exited normally on SIGTERM.
  exitCode_ = terminated || !known || code != CLD_EXITED ? kTerminatedExitCode
                                                         : static_cast<uint32_t>(status);
  pid_ = -1;
  group_ = -1;
}

// A negative pid makes kill address a group. The test group_ > 1 matters: 1 would become kill(-1),
// which reaches every process the host may signal, and 0 would mean the host's own group.
void VorlentProcessManager::SignalGroup(int signal) {
  // Never the host's own group, whatever happened to the child's.
  if (process_ && process_->GroupIsOurs() && group_ > 1 && group_ != ::getpgrp())
    ::kill(-group_, signal);
}

// Also true when no process was launched or it has been stopped; a wait of 0 only polls.
bool VorlentProcessManager::HasEnded() const {
  return !process_ || process_->WaitForEnd(0);
}

Tstr<WChar> VorlentProcessManager::DescribeEnd(uint32_t waitMs) const {
  int code = 0, status = 0;
  if (!process_ || !process_->WaitForEnd(waitMs) || !process_->EndStatus(&code, &status))
    return Tstr<WChar>();
  // Stays 0 for a plain exit. A shell status of 137 gives 137 - 128 = 9, reported like a direct
  // death by signal 9, while 1 or 128 is reported as an exit status.
  int signal = 0;
  if (code == CLD_KILLED || code == CLD_DUMPED)
    signal = status;
  else if (code == CLD_EXITED && status > 128 && status - 128 < NSIG)
    signal = status - 128;
  if (signal == 0)
    return Glot::s_pOneLang->XL("R ended with exit status @1.",
                                Tstr<WChar>(std::to_string(status).c_str()).c_str());
  const char* name = ::strsignal(signal);
  return Glot::s_pOneLang->XL("R was ended by signal @1 (@2).",
                              Tstr<WChar>(std::to_string(signal).c_str()).c_str(),
                              Tstr<WChar>(name ? name : "unknown").c_str());
}

bool VorlentProcessManager::IsOfRunButFrontEnd(const ProcessEntry& e,
                                               const ProcessTable& table) const {
  return e.pid != pid_ && process_ && process_->Holds(e, table);
}

void VorlentProcessManager::EndLeftovers() {
  if (!process_ || !HasEnded()) return;
  const ProcessTable::Pick leftover = [this](const ProcessEntry& e, const ProcessTable& table) {
    return IsOfRunButFrontEnd(e, table);
  };
  // A zero wait is just a look: when nothing is left, no signal is sent and no grace time is
  // spent.
  if (ProcessTable::WaitUntilNoneLeft(leftover, 0)) return;
  // R's group and what left it alike: the pick holds both.
  ProcessTable::SignalAll(leftover, SIGTERM);
  if (ProcessTable::WaitUntilNoneLeft(leftover, kTerminateGraceMs)) return;
  ProcessTable::KillUntilNoneLeft(leftover);
}

// Goes straight to killing, without the SIGTERM step of EndLeftovers, and works while R still
// runs. The front end is spared and process_ kept, so its end can still be read by DescribeEnd and
// StopProcess.
void VorlentProcessManager::KillChildProcesses() {
  if (!process_) return;
  ProcessTable::KillUntilNoneLeft([this](const ProcessEntry& e, const ProcessTable& table) {
    return IsOfRunButFrontEnd(e, table);
  });
}

}  // namespace KBT
