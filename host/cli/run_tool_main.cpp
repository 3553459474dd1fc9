// vorlent-run: runs one R tool over files through the stand-in engine.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "host/cli/dead_runs.h"
#include "host/cli/input_source.h"
#include "host/cli/private_temp_folder.h"
#include "host/cli/record_writer.h"
#include "host/cli/run_leftovers.h"
#include "host/cli/run_options.h"
#include "host/cli/run_signals.h"
#include "host/cli/terminal.h"
#include "host/cli/tool_run.h"
#include "platform/pipe_folder.h"
#include "recordlib/error.h"
#include "recordlib/utf8_text.h"

#ifndef VORLENT_DEFAULT_PLUGIN
#define VORLENT_DEFAULT_PLUGIN ""
#endif
#ifndef VORLENT_DEFAULT_RLIB
#define VORLENT_DEFAULT_RLIB ""
#endif

namespace {

int Run(int argc, char** argv) {
  VorlentCli::ParsedCommandLine parsed =
      VorlentCli::ParseCommandLine(argc, argv, std::string(), VORLENT_DEFAULT_PLUGIN);
  if (!parsed.run) {
    std::fputs(parsed.text.c_str(), parsed.exitCode == 0 ? stdout : stderr);
    return parsed.exitCode;
  }
  // Nothing the run starts outlives it, in a session of its own too.
  VorlentCli::RunLeftovers::BecomeReaper();
  // R finds the tool's R package in the build's library unless told otherwise.
  if (!std::getenv("R_LIBS") && *VORLENT_DEFAULT_RLIB) setenv("R_LIBS", VORLENT_DEFAULT_RLIB, 1);
  VorlentCli::Terminal terminal = VorlentCli::Terminal::ForStandardStreams(parsed.options.quiet);
  // The user's temp folder, read before the run's private folder takes TMPDIR's
  // place: the engine's temp files and the copies of piped inputs go there.
  if (parsed.options.tempParent.empty())
    parsed.options.tempParent = VorlentCli::TempParentFolder("");
  // Made before any other thread, so that every thread has the signals blocked.
  std::unique_ptr<VorlentCli::RunSignals> signals;
  std::unique_ptr<VorlentCli::PrivateTempFolder> runFolder;
  try {
    signals = std::make_unique<VorlentCli::RunSignals>();
    VorlentCli::ReclaimDeadRuns(KBT::PrivatePipeParent());
    runFolder = std::make_unique<VorlentCli::PrivateTempFolder>();
  } catch (const KBT::Error& e) {
    terminal.Error(KBT::WideToUtf8(e.GetMessage()));
    return 1;
  } catch (const std::exception& e) {
    terminal.Error(e.what());
    return 1;
  }
  VorlentCli::RunResult result = VorlentCli::RunTool(parsed.options, terminal);
  VorlentCli::RunLeftovers::Get().EndProcesses();
  runFolder.reset();
  signals->RunEnded();

  VorlentCli::ReportRun(result, terminal);
  return VorlentCli::ExitStatus(result);
}

}  // namespace

// Nothing escapes: a fault no one foresaw still ends the run as failed, its
// outputs' temporary files removed on the way out.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const KBT::Error& e) {
    std::fprintf(stderr, "Error: %s\n", KBT::WideToUtf8(e.GetMessage()).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Error: the run failed for a reason it could not name\n");
  }
  return 1;
}
