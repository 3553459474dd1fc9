#include "host/cli/run_messages.h"

#include <cerrno>
#include <cstring>

#include "recordlib/error.h"
#include "recordlib/utf8_text.h"

namespace VorlentCli {

namespace {

bool Contains(const std::u16string& text, const std::string& part) {
  return KBT::WideToUtf8(text.data(), text.size()).find(part) != std::string::npos;
}

constexpr int kInfo = 1, kWarning = 2, kError = 3;

int Kind(int status) {
  return status & 0x0FFFFFFF;
}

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
  } else if (Contains(message.text, std::strerror(ENOSPC)) ||
             Contains(message.text, std::strerror(EDQUOT)))
    line = "the temp folder " + context_.tempFolder +
           " is full: the tool writes its temp files there; free some space or name another "
           "folder with --temp or TMPDIR";
  if (line.empty() || !added_.insert(line).second) return std::string();
  return line;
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
  const int kind = Kind(message.status);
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
