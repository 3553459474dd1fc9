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
