// RunOptions: what one run of the command asks for, parsed from its command
// line with CLI11.
#pragma once

#include <string>
#include <vector>

namespace VorlentCli {

struct NamedFile {
  std::string name;  // input connection name, or output name "Output1".."Output5"
  std::string path;
};

struct RunOptions {
  std::string script;  // an R script to wrap into the tool's configuration
  std::string tool;    // or a whole tool XML
  bool fullUpdate = false;
  std::vector<NamedFile> inputs;
  std::vector<NamedFile> outputs;
  std::string runMode = "Standard";
  bool updateOnly = false;
  std::string updateMode;
  int convErrorLimit = 10;
  bool recordCounts = true;
  std::string settingsFolder;   // empty: a settings file of the run's own, for the R on the PATH
  std::string settingsNamedBy;  // what named the folder: "--settings", "VORLENT_SETTINGS"
  std::string tempParent;
  std::string plugin;
  bool typedCsvHeader = false;
  bool quiet = false;
};

// The result of parsing: run with `options`, or exit at once with `exitCode`
// (0 after --help) having printed `text` to stdout (help) or stderr (errors).
struct ParsedCommandLine {
  bool run = false;
  int exitCode = 0;
  std::string text;
  RunOptions options;
};

// Parses argv. Defaults for the settings folder and the plug-in come from
// the environment (VORLENT_SETTINGS, VORLENT_PLUGIN) or else the given ones.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv,
                                   const std::string& defaultSettings,
                                   const std::string& defaultPlugin);

// "3", "output3", "Output3" or "Graph" as the output name "Output3" (Graph is
// "Output2"); empty when the text names no output.
std::string CanonicalOutputName(const std::string& text);

}  // namespace VorlentCli
