// RSettings: where the plug-in finds R. The engine's settings folder holds
// RPluginSettings.ini, with RVersion (R's version, "4.2.2") and RExePath (R's
// home, the folder whose bin/R the plug-in starts). When the command is not
// given such a folder, it finds R as the user's shell would (R on the PATH,
// its home from "R RHOME", its version from the base package's DESCRIPTION)
// and writes a settings file of the run's own.
#pragma once

#include <string>

namespace VorlentCli {

struct RInstallation {
  std::string program;  // the R found on the PATH
  std::string home;     // R RHOME
  std::string version;  // "4.2.2"
};

// The first executable file named `program` in the PATH's folders, searched
// as the shell searches them; empty when there is none.
std::string FindOnPath(const std::string& program);

// The R on the PATH. Throws Error saying what is missing, or RunCancelled when
// the run is cancelled while R RHOME runs (which is then ended).
RInstallation FindR();

// The RPluginSettings.ini text for an installation.
std::string SettingsFileText(const RInstallation& r);

// Makes `folder` (one level) and writes RPluginSettings.ini in it. Throws Error.
void WriteSettingsFolder(const std::string& folder, const RInstallation& r);

}  // namespace VorlentCli
