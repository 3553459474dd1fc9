#include "host/cli/run_messages.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "recordlib/error.h"
#include "recordlib/utf8_text.h"
#include "rtool/join_path.h"
#include "rtool/settings_file.h"

namespace VorlentCli {

namespace {

bool Contains(const std::u16string& text, const std::string& part) {
  return KBT::WideToUtf8(text.data(), text.size()).find(part) != std::string::npos;
}

constexpr int kInfo = 1, kWarning = 2, kError = 3;

bool StartsWith(const std::u16string& text, const std::u16string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::u16string& text, const std::u16string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// R ends a line with " :" where the text goes on the next line ("In f(x) :",
// "Error in f(x) : "); R may leave a blank after it.
bool EndsInColon(const std::u16string& text) {
  size_t end = text.find_last_not_of(u' ');
  return end != std::u16string::npos && text[end] == u':';
}

// The indented line that holds the text of a line ending in " :".
bool IsIndented(const std::u16string& text) {
  return StartsWith(text, u"  ");
}

// "N: ..." for the given N, as R numbers a list of warnings.
bool IsItem(const std::u16string& text, int number) {
  const std::string digits = std::to_string(number) + ": ";
  return StartsWith(text, std::u16string(digits.begin(), digits.end()));
}

bool IsWarningCount(const std::u16string& text) {
  return StartsWith(text, u"There were ") &&
         (EndsWith(text, u" warnings (use warnings() to see them)") ||
          EndsWith(text, u" warnings (use warnings() to see the first 50)"));
}

// The signal that ended R, from the exit code the message quotes (its shell
// front end says 128 + n for an interpreter ended by signal n); 0 when none.
int SignalOfExitCode(const std::u16string& text) {
  static const std::u16string kHead = u"The R.exe exit code (", kTail = u") indicated an error.";
  if (text.compare(0, kHead.size(), kHead) != 0 || text.size() <= kHead.size() + kTail.size() ||
      text.compare(text.size() - kTail.size(), kTail.size(), kTail) != 0)
    return 0;
  long code = 0;
  for (size_t i = kHead.size(); i < text.size() - kTail.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9' || code > 1000) return 0;
    code = code * 10 + (text[i] - u'0');
  }
  return code > 128 && code - 128 < NSIG ? static_cast<int>(code - 128) : 0;
}

// What is wrong with the program at path; empty when it is an executable file.
std::string ProgramProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR
               ? "is missing"
               : std::string("cannot be read: ") + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
  if (!S_ISREG(st.st_mode)) return "is not a file";
  if (::access(path.c_str(), X_OK) != 0) return "is not executable";
  return std::string();
}

}  // namespace

VorlentHost::EngineMessage RunMessages::AsShown(const VorlentHost::EngineMessage& message) {
  VorlentHost::EngineMessage shown = message;
  if (!VorlentHost::IsErrorStatus(message.status)) return shown;
  // R says "Error: what" or "Error in call : what"; the status already says "Error".
  static const std::u16string kColon = u"Error: ", kIn = u"Error in ";
  if (shown.text.compare(0, kColon.size(), kColon) == 0)
    shown.text.erase(0, kColon.size());
  else if (shown.text.compare(0, kIn.size(), kIn) == 0)
    shown.text.erase(0, kIn.size() - 3);
  return shown;
}

std::string RunMessages::AddedLine(const VorlentHost::EngineMessage& message) {
  if (!VorlentHost::IsErrorStatus(message.status)) return std::string();
  std::string line;
  if (Contains(message.text, "RPluginSettings.ini") ||
      Contains(message.text, "is not installed on this system")) {
    // Made once: it may ask the R on the PATH for its home.
    if (settingsLine_.empty()) settingsLine_ = SettingsLine();
    line = settingsLine_;
    const std::string program =
        Contains(message.text, "is not installed on this system") ? ProgramLine() : std::string();
    if (!program.empty()) line += "; " + program;
  } else if (Contains(message.text, "Error executing VorlentCmd")) {
    line = ProgramLine();
  } else if (const int signal = SignalOfExitCode(message.text)) {
    const char* name = ::strsignal(signal);
    line =
        "R was ended by signal " + std::to_string(signal) + " (" + (name ? name : "unknown") + ").";
  } else if (Contains(message.text, std::strerror(ENOSPC)) ||
             Contains(message.text, std::strerror(EDQUOT)))
    line = "the temp folder " + context_.tempFolder +
           " is full: the tool writes its temp files there; free some space or name another "
           "folder with --temp or TMPDIR";
  if (line.empty() || !added_.insert(line).second) return std::string();
  return line;
}

std::string RunMessages::ProgramLine() const {
  const std::string file = context_.settingsFolder + "/RPluginSettings.ini";
  KBT::SettingsMap settings;
  const KBT::Tstr<KBT::WChar> path = KBT::Utf8ToWide(file.data(), file.size());
  KBT::ReadSettingsFile(path.c_str(), settings);
  auto home = settings.find(KBT::WStringNoCase(u"RExePath"));
  if (home == settings.end()) return std::string();
  // The program the plug-in tries: the same join of RExePath and bin/R.
  const std::string program = KBT::WideToUtf8(KBT::JoinPath(home->second, u"bin/R"));
  const std::string problem = ProgramProblem(program);
  if (problem.empty()) return std::string();
  return "R's program " + program + " (RExePath in " + file + ", plus bin/R) " + problem;
}

std::string RunMessages::SettingsLine() const {
  if (context_.settingsNamedBy.empty())
    return "the settings were made from the R on the PATH (" + context_.ownR.program +
           ", RExePath=" + context_.ownR.home + ", RVersion=" + context_.ownR.version +
           "); name a settings folder with --settings to use another R";
  std::string example = "e.g. RExePath=/usr/lib/R and RVersion=4.2.2";
  try {
    RInstallation r = FindR();
    example = "for the R on the PATH: RExePath=" + r.home + " and RVersion=" + r.version;
  } catch (const KBT::Error&) {
  }
  return "the settings folder " + context_.settingsFolder + " (from " + context_.settingsNamedBy +
         ") must hold RPluginSettings.ini with the lines RExePath=<R's home, as R RHOME prints "
         "it> and RVersion=<R's version>, " +
         example + "; without --settings and VORLENT_SETTINGS the command uses the R on the PATH";
}

}  // namespace VorlentCli

namespace VorlentCli {

RunMessages::Shown RunMessages::Classify(const VorlentHost::EngineMessage& message) {
  const std::u16string& text = message.text;
  const int kind = VorlentHost::StatusKind(message.status);
  if (kind != kInfo) {
    // A message of another status ends what R printed before it, and may
    // begin a text of its own.
    rText_ = RText::kNone;
    textOnNextLine_ = false;
    if (kind == kError && StartsWith(text, u"Error") && text != u"Execution halted") {
      rText_ = RText::kError;
    } else if (kind == kWarning) {
      rText_ = RText::kWarning;
      textOnNextLine_ = EndsInColon(text);
    }
    return Shown::kMessage;
  }
  switch (rText_) {
    case RText::kError:
      // R ends after its error: what follows up to "Execution halted" is the
      // error's (a try() that went on is ended by the next message of
      // another status).
      return Shown::kRErrorText;
    case RText::kWarning:
    case RText::kWarningList:
      if (textOnNextLine_ && IsIndented(text)) {
        textOnNextLine_ = false;
        return Shown::kRWarningText;
      }
      if (rText_ == RText::kWarningList && IsItem(text, nextItem_)) {
        ++nextItem_;
        textOnNextLine_ = EndsInColon(text);
        return Shown::kRWarningText;
      }
      break;
    case RText::kNone:
      break;
  }
  rText_ = RText::kNone;
  textOnNextLine_ = false;
  if (text == u"Warning messages:") {
    rText_ = RText::kWarningList;
    nextItem_ = 1;
    return Shown::kRWarningText;
  }
  if (IsWarningCount(text)) return Shown::kRWarningText;
  if (StartsWith(text, u"Warning in ") || StartsWith(text, u"Warning: ")) {
    rText_ = RText::kWarning;
    textOnNextLine_ = EndsInColon(text);
    return Shown::kRWarningText;
  }
  return Shown::kMessage;
}

RunMessages::Shown RunMessages::Show(const VorlentHost::EngineMessage& message,
                                     Terminal& terminal) {
  const Shown shown = Classify(message);
  if (shown == Shown::kMessage)
    terminal.Message(AsShown(message));
  else
    terminal.RText(KBT::WideToUtf8(message.text.data(), message.text.size()));
  const std::string added = AddedLine(message);
  if (!added.empty()) terminal.Error(added);
  return shown;
}

int RunMessages::ShownStatus(const VorlentHost::EngineMessage& message, Shown shown) {
  switch (shown) {
    case Shown::kRErrorText:
      return kError;
    case Shown::kRWarningText:
      return kWarning;
    case Shown::kMessage:
      break;
  }
  return message.status;
}

}  // namespace VorlentCli
