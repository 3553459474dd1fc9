// A tool of the plug-in as the engine sees it, for tests: the plug-in's shared
// library loaded through dlopen, the stand-in engine with a settings folder
// that names R, and the tool's connections.
//
//   ToolRun run;                                 // engine, settings folder naming R
//   run.properties = ToolProperties(script);     // or with stored MetaInfo
//   ASSERT_TRUE(run.Create());                   // VorlentR
//   Upstream& in = run.AddInput("data");         // PI_AddIncomingConnection
//   Downstream& out = run.AddOutput("Output1");  // PI_AddOutgoingConnection
//   in.Init(layoutXml); in.Push(...); in.Close();  // the last close runs the tool
//   run.Close();                                 // II_Free of every input, PI_Close
//
// The settings folder holds RPluginSettings.ini with RVersion and RExePath (R's
// home, /usr/lib/R unless told otherwise); the engine's temp folder is its own.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/downstream.h"
#include "host/engine.h"
#include "host/plugin_library.h"
#include "host/upstream.h"
#include "platform/process_walk.h"
#include "recordlib/mini_xml_parser.h"
#include "recordlib/record_info.h"
#include "recordlib/utf8_text.h"
#include "rtool/plugin_callbacks.h"
#include "rtool/tests/scratch_dir.h"

#ifndef VORLENT_PLUGIN_LIBRARY
#error "VORLENT_PLUGIN_LIBRARY names the plug-in's shared library"
#endif

namespace plugin_test {

using KBT::Tstr;
using KBT::WChar;

inline std::u16string U16(const std::string& utf8) {
  Tstr<WChar> w = KBT::Utf8ToWide(utf8.data(), utf8.size());
  return std::u16string(w.c_str(), w.Length());
}

inline std::string Utf8(const std::u16string& text) {
  return KBT::WideToUtf8(text.data(), text.size());
}

// Text for XML content and attributes.
inline std::u16string XmlEscape(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    switch (c) {
      case u'&':
        out += u"&amp;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      case u'"':
        out += u"&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The tool's XML properties: a Configuration with the script, and any extra
// elements (stored MetaInfo) after it.
inline std::u16string ToolProperties(const std::string& script, bool useFullUpdate = false,
                                     const std::u16string& extra = std::u16string()) {
  return u"<Properties><Configuration><RScript>" + XmlEscape(U16(script)) +
         u"</RScript><UseFullUpdate value=\"" + (useFullUpdate ? u"True" : u"False") +
         u"\"/></Configuration>" + extra + u"</Properties>";
}

// A private folder, removed with everything in it.
using TempFolder = ScratchDir;

// Names in a folder (without "." and "..").
inline std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") out.insert(name);
    }
    closedir(d);
  }
  return out;
}

// The bytes of a /proc file; empty when the process has gone meanwhile.
inline std::string ProcFile(const char* pid, const char* name) {
  std::string out;
  const std::string path = std::string("/proc/") + pid + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// Processes whose parent is this process.
inline std::vector<pid_t> ChildProcesses() {
  std::vector<pid_t> out;
  const pid_t self = getpid();
  KBT::ProcessWalk walk;
  KBT::ProcessEntry e;
  while (walk.Next(&e))
    if (e.parent == self && e.state != 'Z') out.push_back(e.pid);
  return out;
}

// Processes anywhere whose command line mentions the text (a run's private
// folder): R and whatever it started, orphans included.
inline std::vector<pid_t> ProcessesMentioning(const std::string& text) {
  std::vector<pid_t> out;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      if (ProcFile(e->d_name, "cmdline").find(text) != std::string::npos)
        out.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    closedir(d);
  }
  return out;
}

inline VorlentHost::PluginLibrary& Library() {
  static VorlentHost::PluginLibrary library(VORLENT_PLUGIN_LIBRARY);
  return library;
}

class ToolRun {
 public:
  explicit ToolRun(const std::string& rHome = "/usr/lib/R", int toolId = 7) : toolId_(toolId) {
    engine.SetEcho(nullptr);
    settingsIni = "RVersion=4.2.2\nRExePath=" + rHome + "\n";
  }
  ~ToolRun() { Close(); }
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;

  // VorlentR with the properties; true when the tool was made.
  bool Create() {
    if (writeSettings) settings_.Write("RPluginSettings.ini", settingsIni);
    engine.SetInitVar(u"SettingsPath", U16(settings_.path()));
    created_ = Library().Entry()(toolId_, properties.c_str(), engine.Callbacks(), &tool_) == 1;
    return created_;
  }
  VorlentHost::Upstream& AddInput(const std::u16string& name, int* result = nullptr) {
    inputs_.emplace_back(std::make_unique<VorlentHost::Upstream>());
    int r = tool_.PI_AddIncomingConnection(tool_.Handle, u"", name.c_str(),
                                           inputs_.back()->Callbacks());
    if (result) *result = r;
    return *inputs_.back();
  }
  VorlentHost::Downstream& AddOutput(const std::u16string& name, int* result = nullptr) {
    outputs_.emplace_back(std::make_unique<VorlentHost::Downstream>());
    int r =
        tool_.PI_AddOutgoingConnection(tool_.Handle, name.c_str(), outputs_.back()->Callbacks());
    if (result) *result = r;
    return *outputs_.back();
  }
  int PushAllRecords() { return tool_.PI_PushAllRecords(tool_.Handle, 0); }
  // II_Free of every input, then PI_Close; once.
  void Close() {
    for (auto& in : inputs_) in->Free();
    inputs_.clear();
    if (created_) tool_.PI_Close(tool_.Handle);
    created_ = false;
  }

  std::vector<std::u16string> Texts(int status) const {
    std::vector<std::u16string> out;
    for (auto& m : engine.MessagesWithStatus(status)) out.push_back(m.text);
    return out;
  }
  // Every message as "status: text", for failure output.
  std::string Transcript() const {
    std::string out;
    for (auto& m : engine.Messages()) out += std::to_string(m.status) + ": " + Utf8(m.text) + "\n";
    return out;
  }
  bool Done() const { return !engine.MessagesWithStatus(4).empty(); }
  const KBT::ToolCallbacks& Callbacks() const { return tool_; }
  const std::string& SettingsFolder() const { return settings_.path(); }

  VorlentHost::Engine engine;
  std::u16string properties;
  std::string settingsIni;
  bool writeSettings = true;

 private:
  int toolId_;
  TempFolder settings_;
  KBT::ToolCallbacks tool_{};
  bool created_ = false;
  std::deque<std::unique_ptr<VorlentHost::Upstream>> inputs_;
  std::deque<std::unique_ptr<VorlentHost::Downstream>> outputs_;
};

}  // namespace plugin_test
