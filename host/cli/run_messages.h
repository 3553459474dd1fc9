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
//
// R's own error and warning texts span lines, and the tool sends the lines
// after the first as information. The command shows the whole text on
// stderr, under -q too, each further line as R printed it (the messages'
// statuses stay the tool's):
// - an error line from R ("Error in f() : ...", "Error: ...") and every line
//   after it up to "Execution halted" or a message of another status (the
//   message on the next line, "Calls: ...", "In addition: Warning
//   message(s):" and those warnings);
// - after a warning whose text ends in ":" ("In f(x) :"), its text on the
//   next, indented line;
// - "Warning messages:" and its numbered items (1: ..., 2: ...), each with
//   the indented line that holds its text when the item ends in ":";
// - "There were N warnings (use warnings() to see them)" and the form for
//   50 or more;
// - R's immediate warnings, "Warning in f() : ..." and "Warning: ...", with
//   their indented next line in the same way.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "host/cli/r_settings.h"
#include "host/cli/terminal.h"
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

  // How a message shows, given those before it: as the message, or as a
  // line of R's error or warning text (above).
  enum class Shown { kMessage, kRErrorText, kRWarningText };
  Shown Classify(const VorlentHost::EngineMessage& message);

  // Shows the message on the terminal, as Classify says, with its added
  // line; gives what Classify said.
  Shown Show(const VorlentHost::EngineMessage& message, Terminal& terminal);

  // The status the message is shown with on a report page: R's error or
  // warning text takes the status of the text it belongs to.
  static int ShownStatus(const VorlentHost::EngineMessage& message, Shown shown);

 private:
  std::string SettingsLine() const;
  // What is wrong with R's program; empty when nothing is (or it is not known).
  std::string ProgramLine() const;

  // What R prints as one error or warning, as far as it has come.
  enum class RText { kNone, kError, kWarning, kWarningList };

  MessageContext context_;
  std::set<std::string> added_;
  std::string settingsLine_;
  RText rText_ = RText::kNone;
  bool textOnNextLine_ = false;  // the last line ended in ":"; R's text follows, indented
  int nextItem_ = 0;             // the number of a warning list's next item
};

}  // namespace VorlentCli
