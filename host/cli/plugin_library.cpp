/*
 * Loads the plug-in and looks up its entry point in the constructor, so an object that exists has
 * both.
 */
#include "host/cli/plugin_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include "host/cli/cli_error.h"
#include "recordlib/error.h"

namespace VorlentCli {

PluginLibrary::PluginLibrary(const std::string& path) {
  if (access(path.c_str(), R_OK) != 0)
    throw Utf8Error(path +
                    ": the plug-in library is not there (build it, or name it with --plugin)");
  // RTLD_NOW makes unresolved symbols fail here, not at a later call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    throw Utf8Error(path + ": " + (why ? why : "cannot load the plug-in"));
  }
  entry_ = reinterpret_cast<VorlentREntryPoint>(dlsym(handle_, "VorlentR"));
  if (!entry_) {
    // The destructor does not run when a constructor throws, so the library is closed here.
    dlclose(handle_);
    handle_ = nullptr;
    throw Utf8Error(path + ": the library has no entry point VorlentR");
  }
}

PluginLibrary::~PluginLibrary() {
  if (handle_) dlclose(handle_);
}

}  // namespace VorlentCli
