/*
 * Turns the command line into a RunOptions in two passes. CLI11 first fills the fields bound to
 * it, over values taken from the environment; the code after the parse then checks what CLI11
 * cannot: names, duplicates and files used twice. Inputs are settled before outputs, because each
 * output is compared with the inputs and with the outputs accepted before it. The first mistake
 * ends the parsing with status 2 and a text for stderr, and only a command line that passes every
 * check gets run = true.
 */
#include "host/cli/run_options.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>

#include "host/cli/file_identity.h"
#include "host/cli/record_writer.h"

namespace VorlentCli {

namespace {

// Must stay below 10, since CanonicalOutputName accepts a single digit compared with '0' +
// kOutputs. The number 5 is also spelled out in the help for --output and in the error for one
// output too many.
constexpr int kOutputs = 5;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A variable that is set but empty counts as unset and gives the fallback.
std::string FromEnvironment(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// NAME=FILE, or FILE alone; a path with '=' in it needs the NAME= form.
NamedFile SplitNamed(const std::string& spec) {
  // The first '=' splits, so "a=b=c.csv" is name "a" and path "b=c.csv". A bare "x=1/in.csv" would
  // be read as name "x"; "=x=1/in.csv" keeps the whole path and leaves the name empty, so the
  // default name applies.
  size_t eq = spec.find('=');
  if (eq == std::string::npos) return {std::string(), spec};
  return {spec.substr(0, eq), spec.substr(eq + 1)};
}

const char* kDescription =
    "Runs one R tool the way the workflow engine would: loads the tool's plug-in, gives it\n"
    "the tool's properties, feeds it the input files as records and writes the outputs it\n"
    "asks for. The tool's messages and progress show as they come; the exit status is 0\n"
    "when the run succeeded.\n";

// This text repeats rules that ParseCommandLine enforces, such as no shared output files, no
// output that is an input and status 2 for mistakes, so a change there needs one here.
const char* kFooter =
    "\nInputs are CSV files (UTF-8, a header row). A header cell may give its column's type\n"
    "after a colon (amount:Double, code:String(8), price:FixedDecimal(12.2)); other columns\n"
    "get the narrowest of Bool, Int32, Int64, Double, Date, DateTime, SpatialObj (WKT) that\n"
    "reads all their values, else V_WString. The text after a cell's last colon is a type\n"
    "when it is empty, holds a '(' or is a letter and letters, digits or _, and it must name\n"
    "one; a name such as a:b takes its type after it (a:b:V_WString), a colon before other\n"
    "text (12:30) is part of the name. An empty unquoted cell is null; a blank line is a\n"
    "null in a file of one column and is skipped in a wider one.\n"
    "An input whose name ends in .vqdb is a database file. An input may be a pipe, such as\n"
    "<(zcat orders.csv.gz) or /dev/stdin, or a FIFO: it is copied to the temp folder first.\n"
    "Outputs are written by their extension: .csv a CSV file, .vqdb a database file, .html\n"
    "a report page that shows the output's graphs in order with the tool's messages. Each\n"
    "is written under a temporary name and renamed only when the run succeeds. No two\n"
    "outputs go to one file, and no output is an input.\n"
    "Without --settings or VORLENT_SETTINGS the tool runs the R on the PATH.\n"
    "Exit status: 0 the run succeeded, 1 it failed (the tool's error on stderr), 2 a wrong\n"
    "command line, 128 + the signal when interrupted: 130 Ctrl-C, 143 SIGTERM, 129 SIGHUP\n"
    "(the first stops the run and cleans up; a second one stops it at once, cleaning up).\n"
    "What the tool sends to an output that no --output names is dropped, with a warning.\n\n"
    "Example:\n"
    "  vorlent-run -s join.R -i orders=orders.csv -i customers=customers.csv \\\n"
    "      -o 1=joined.csv -o Graph=report.html -o 3=summary.csv\n";

}  // namespace

// Case is ignored and the prefix is optional: "OUTPUT3" becomes "output3", then "3", then
// "Output3". "output" alone leaves an empty text, and "0", "6" or "12" fail the one-digit test, so
// all of these give the empty string.
std::string CanonicalOutputName(const std::string& text) {
  std::string t = Lower(text);
  if (t == "graph") return "Output2";
  if (t.rfind("output", 0) == 0) t = t.substr(6);
  if (t.size() == 1 && t[0] >= '1' && t[0] <= '0' + kOutputs) return "Output" + t;
  return std::string();
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv,
                                   const std::string& defaultSettings,
                                   const std::string& defaultPlugin) {
  ParsedCommandLine parsed;
  RunOptions& o = parsed.options;
  // Set before the parse: CLI11 writes to a bound variable only when its option is given, so the
  // order of precedence is option, environment, default.
  o.settingsFolder = FromEnvironment("VORLENT_SETTINGS", defaultSettings);
  o.plugin = FromEnvironment("VORLENT_PLUGIN", defaultPlugin);
  std::vector<std::string> inputs, outputs;

  CLI::App app(kDescription, "vorlent-run");
  app.footer(kFooter);
  app.get_formatter()->column_width(34);
  auto* script = app.add_option("-s,--script", o.script,
                                "The R script to run; it is wrapped into the tool's "
                                "configuration")
                     ->option_text("FILE");
  auto* tool = app.add_option("-t,--tool", o.tool,
                              "A whole tool XML instead (its Configuration, stored MetaInfo)")
                   ->option_text("FILE");
  // Giving both is refused by CLI11 during the parse; giving neither passes it and is caught
  // afterwards.
  script->excludes(tool);
  tool->excludes(script);
  app.add_flag("--full-update", o.fullUpdate,
               "With --script: the tool asks for a full update when only layouts are wanted "
               "(UseFullUpdate)");
  app.add_option("-i,--input", inputs,
                 "An input file, with the name of its connection (default #1, #2, ...); "
                 "repeat for more inputs")
      ->option_text("[NAME=]FILE");
  app.add_option("-o,--output", outputs,
                 "A file for one of the tool's outputs: 1 to 5, Output1 to Output5, or Graph "
                 "(= Output2); without a name the next of Output1 to Output5")
      ->option_text("[OUTPUT=]FILE");
  app.add_option("--run-mode", o.runMode, "The engine's RunMode: Standard (default) or Safe")
      ->option_text("MODE");
  app.add_flag("--update-only", o.updateOnly,
               "UpdateOnly = True: the pass that only asks the tool for its outputs' layouts");
  app.add_option("--update-mode", o.updateMode, "The engine's UpdateMode (Full, Quick)")
      ->option_text("MODE");
  app.add_option("--conv-error-limit", o.convErrorLimit,
                 "Field conversion messages per field before they stop (0: no limit; "
                 "default 10)")
      ->check(CLI::NonNegativeNumber)
      ->option_text("N");
  // The flag is the negative of the option it sets, so it goes to a local variable and is turned
  // round after the parse.
  bool noRecordCounts = false;
  app.add_flag("--no-record-counts", noRecordCounts,
               "The tool sends no record-count messages (OutputRecordCounts = False)");
  auto* settings = app.add_option("--settings", o.settingsFolder,
                                  "The engine's settings folder, holding RPluginSettings.ini "
                                  "(SettingsPath); default $VORLENT_SETTINGS, else settings of "
                                  "the run's own for the R on the PATH")
                       ->option_text("DIR");
  app.add_option("--temp", o.tempParent,
                 "The folder in which the engine makes its temp folder (TempPath); "
                 "default $TMPDIR or /tmp")
      ->option_text("DIR");
  app.add_option("--plugin", o.plugin,
                 "The plug-in library to load; default $VORLENT_PLUGIN or the build's")
      ->option_text("FILE");
  app.add_flag("--typed-header", o.typedCsvHeader,
               "CSV outputs give each column's type in the header, as inputs read it");
  app.add_flag("-q,--quiet", o.quiet, "Show only warnings, errors and the summary");

  std::ostringstream out, err;
  try {
    // CLI11 also throws for --help, with exit code 0, so help and mistakes both leave through the
    // catch.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Every mistake in the command line gives status 2, whatever CLI11's own code for it.
    parsed.exitCode = app.exit(e, out, err) == 0 ? 0 : 2;
    // app.exit wrote the help to out or the error to err, and the exception's own code tells which
    // of them was filled.
    parsed.text = e.get_exit_code() == 0 ? out.str() : err.str();
    // The hint is added only when CLI11's text does not already point to --help.
    if (parsed.exitCode != 0 && parsed.text.find("--help") == std::string::npos)
      parsed.text += "Run with --help for the options.\n";
    return parsed;
  }
  // Returns a copy of parsed with run still false; the options in it may be half filled and are
  // not for use.
  auto fail = [&](const std::string& text) {
    parsed.exitCode = 2;
    parsed.text = "vorlent-run: " + text + "\nRun with --help for the options.\n";
    return parsed;
  };
  o.recordCounts = !noRecordCounts;
  // The option's count is asked, not the folder's value, since the folder may hold the
  // environment's value already. The name stays empty when nothing gave a folder.
  if (settings->count() > 0)
    o.settingsNamedBy = "--settings";
  else if (!FromEnvironment("VORLENT_SETTINGS", std::string()).empty())
    o.settingsNamedBy = "VORLENT_SETTINGS";
  else if (!o.settingsFolder.empty())
    o.settingsNamedBy = "the default";
  if (o.script.empty() && o.tool.empty())
    return fail("give the tool: --script FILE or --tool FILE");
  if (o.fullUpdate && o.script.empty()) return fail("--full-update goes with --script");

  std::set<std::string> inputNames;
  for (const std::string& spec : inputs) {
    NamedFile f = SplitNamed(spec);
    if (f.path.empty()) return fail("--input " + spec + ": no file");
    // The number is the input's place among all inputs, not among the unnamed ones: after "-i
    // a=x.csv", a plain "-i y.csv" is "#2".
    if (f.name.empty()) f.name = "#" + std::to_string(o.inputs.size() + 1);
    // Names are compared without regard to case, so "Orders" and "orders" clash, as does an
    // explicit "#2" with a second input left unnamed. The name itself keeps its spelling.
    if (!inputNames.insert(Lower(f.name)).second)
      return fail("--input " + spec + ": the input name " + f.name + " is given twice");
    o.inputs.push_back(f);
  }
  // Files are compared, not their spellings: "t/x.csv" and "./t//x.csv" are one.
  std::vector<FileIdentity> inputFiles, outputFiles;
  // Runs parallel to o.inputs: the same index is used for both when an output clashes with an
  // input.
  for (const NamedFile& f : o.inputs) inputFiles.push_back(IdentifyFile(f.path));
  std::set<std::string> outputNames;
  int nextOutput = 1;
  for (const std::string& spec : outputs) {
    NamedFile f = SplitNamed(spec);
    if (f.path.empty()) return fail("--output " + spec + ": no file");
    if (f.name.empty()) {
      // Takes the lowest output not yet named by an earlier option: "-o 2=a.csv -o b.csv -o c.csv"
      // gives b.csv Output1 and c.csv Output3. Later options are not looked at, so "-o a.csv -o
      // 1=b.csv" fails as Output1 given twice.
      while (nextOutput <= kOutputs && outputNames.count("Output" + std::to_string(nextOutput)))
        ++nextOutput;
      if (nextOutput > kOutputs) return fail("--output " + spec + ": the tool has 5 outputs");
      f.name = "Output" + std::to_string(nextOutput);
    } else {
      std::string name = CanonicalOutputName(f.name);
      if (name.empty())
        return fail("--output " + spec + ": " + f.name +
                    " is no output (1 to 5, Output1 to Output5, Graph)");
      f.name = name;
    }
    if (!IsKnownOutputFormat(f.path))
      return fail("--output " + spec + ": the file name should end in .csv, .html or .vqdb");
    // Compared in canonical form, so "Graph=a.html" and "2=b.csv" are the same output given twice.
    if (!outputNames.insert(f.name).second)
      return fail("--output " + spec + ": " + f.name + " is given twice");
    FileIdentity file = IdentifyFile(f.path);
    // The message adds the other output's path only when it is spelled differently, as with
    // "x.csv" and "./x.csv".
    for (size_t k = 0; k < outputFiles.size(); ++k)
      if (SameFile(file, outputFiles[k]))
        return fail("--output " + spec + ": another output is written to " + f.path +
                    (o.outputs[k].path == f.path ? "" : " (as " + o.outputs[k].path + ")"));
    for (size_t k = 0; k < inputFiles.size(); ++k)
      if (SameFile(file, inputFiles[k]))
        return fail("--output " + spec + ": " + f.path + " is an input (--input " +
                    o.inputs[k].path + "); write the output to another file");
    // Pushed together with o.outputs below, so that index k means the same output in both lists.
    outputFiles.push_back(file);
    o.outputs.push_back(f);
  }
  parsed.run = true;
  return parsed;
}

}  // namespace VorlentCli
