// RunMessages: the tool's messages as the command shows them. The texts stay
// the tool's own; where one says too little for a person at a terminal, the
// command adds a line of its own after it:
// - a settings problem ("Could not access "RPluginSettings.ini".") names the
//   settings folder and what it must hold;
// - a full disk ("... No space left on device") names the temp folder, where
//   the tool writes all its files.
// An error whose text starts with R's own "Error" is shown with one prefix,
// not "Error: Error: ...".
#pragma once

#include <functional>
#include <set>
#include <string>

#include "host/cli/r_settings.h"
#include "host/engine.h"

namespace VorlentCli {

struct MessageContext {
  std::string settingsFolder;
  std::string settingsNamedBy;  // "--settings", "VORLENT_SETTINGS"; empty: the run's own
  RInstallation ownR;           // what the run's own settings were made from
  std::string tempFolder;       // the folder the temp files are made in
};

class RunMessages {
 public:
  explicit RunMessages(MessageContext context) : context_(std::move(context)) {}

  // The message with an error's repeated "Error" prefix taken off its text.
  static VorlentHost::EngineMessage AsShown(const VorlentHost::EngineMessage& message);

  // The line to add after the message; empty when it needs none or the same
  // line was added before in this run.
  std::string AddedLine(const VorlentHost::EngineMessage& message);

 private:
  std::string SettingsLine() const;

  MessageContext context_;
  std::set<std::string> added_;
  std::string settingsLine_;
};

}  // namespace VorlentCli
