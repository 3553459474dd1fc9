// PluginLibrary: the plug-in's shared library, loaded as the engine loads it
// (dlopen with the library's own symbols kept local) and its entry point
// VorlentR found by name. Unloaded when destroyed; every tool made through it
// must be closed first.
#pragma once

#include <string>

#include "rtool/plugin_callbacks.h"

namespace VorlentHost {

class PluginLibrary {
 public:
  // Throws std::runtime_error with dlerror's text when the library or its
  // entry point cannot be found.
  explicit PluginLibrary(const std::string& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  VorlentREntryPoint Entry() const { return entry_; }
  // Any other exported symbol, or null.
  void* Symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
  VorlentREntryPoint entry_ = nullptr;
};

}  // namespace VorlentHost
