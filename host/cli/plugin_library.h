// PluginLibrary: the plug-in's shared library, loaded with dlopen and closed
// when the object goes, and its entry point VorlentR.
#pragma once

#include <string>

#include "rtool/plugin_callbacks.h"

namespace VorlentCli {

class PluginLibrary {
 public:
  // Throws Error naming the path and dlerror's reason when the library does
  // not load or lacks the entry point.
  explicit PluginLibrary(const std::string& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  VorlentREntryPoint EntryPoint() const { return entry_; }

 private:
  void* handle_ = nullptr;
  VorlentREntryPoint entry_ = nullptr;
};

}  // namespace VorlentCli
