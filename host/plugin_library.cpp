/*
 * Opens a shared library, looks up its entry point by name and holds the handle until destruction.
 */
#include "host/plugin_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace VorlentHost {

PluginLibrary::PluginLibrary(const std::string& path) {
  // RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails at
  // load instead of mid-run.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error(std::string("cannot load the plug-in: ") + ::dlerror());
  entry_ = reinterpret_cast<VorlentREntryPoint>(::dlsym(handle_, "VorlentR"));
  if (!entry_) {
    const std::string error = "VorlentR not found";
    ::dlclose(handle_);
    // Throwing from the constructor skips the destructor, so the handle is closed here.
    handle_ = nullptr;
    throw std::runtime_error(error + " in " + path);
  }
}

PluginLibrary::~PluginLibrary() {
  if (handle_) ::dlclose(handle_);
}

void* PluginLibrary::Symbol(const char* name) const {
  return handle_ ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace VorlentHost
