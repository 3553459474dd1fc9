// Terminal: what a person sees of a run.
//
// Messages print as they come, one line each: information on stdout, warnings
// and errors on stderr, coloured when stderr is a terminal; under quiet only
// warnings and errors (and the lines of R's own error and warning texts). Progress is one
// line on stderr that updates in place on a terminal; elsewhere (a log, a
// pipe) it is a plain line at every tenth of the way. The engine's own
// bookkeeping (done, layouts, record counts) is not shown.
#pragma once

#include <cstdio>
#include <string>

#include "host/engine.h"

namespace VorlentCli {

class Terminal {
 public:
  // `inPlace` and `colour`: whether progress updates in place and warnings and
  // errors are coloured; normally whether stderr is a terminal.
  Terminal(FILE* out, FILE* err, bool inPlace, bool colour, bool quiet);
  static Terminal ForStandardStreams(bool quiet);

  void Message(const VorlentHost::EngineMessage& message);
  // A line of R's own error or warning text (run_messages.h): on stderr as R
  // printed it, shown under quiet too.
  void RText(const std::string& text);
  void Progress(double fraction);
  // A line of the command's own, on stdout (or stderr for errors).
  void Note(const std::string& text);
  void Error(const std::string& text);
  // A warning of the command's own, on stderr.
  void Warning(const std::string& text);
  // Ends the in-place progress line, so that what follows starts on a line of its own.
  void EndProgress();

 private:
  void ClearProgress();
  void RedrawProgress();
  // An error or a warning of the command's own: "<label>: text" on stderr.
  void Problem(const char* colour, const char* label, const std::string& text);

  FILE* out_;
  FILE* err_;
  bool inPlace_;
  bool colour_;
  bool quiet_;
  bool progressShown_ = false;
  int lastPercent_ = -1;
  int lastTenth_ = -1;
};

}  // namespace VorlentCli
