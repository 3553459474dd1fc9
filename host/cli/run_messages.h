// RunMessages: the tool's messages as the command shows them. The texts stay
// the tool's own; where one says too little for a person at a terminal, the
// command adds a line of its own after it:
// - a settings problem ("Could not access "RPluginSettings.ini".") names the
//   settings folder and what it must hold;
// - a full disk ("... No space left on device") names the temp folder, where
//   the tool writes all its files;
// - R's exit code 128 + n ("The R.exe exit code (137) indicated an error.")
//   says that R was ended by signal n (9: killed, as by the kernel's
//   out-of-memory killer), since R's front end is a shell that reports its
//   interpreter's signal so;
// - an R that cannot be started (R's version "not installed", or an error
//   executing it) names the program that was tried, the settings' RExePath
//   plus bin/R, and what is wrong with it: missing, not a file, not
//   executable.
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
  // What is wrong with R's program; empty when nothing is (or it is not known).
  std::string ProgramLine() const;

  MessageContext context_;
  std::set<std::string> added_;
  std::string settingsLine_;
};

}  // namespace VorlentCli
