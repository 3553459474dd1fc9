// Registers the bridge's entry points with R when the package loads, so that
// R finds them by name (and only by registration).
#include <R_ext/Rdynload.h>

#include "rbridge/entry_points.h"

namespace {

// Through the one function type that every other converts to without a
// warning.
template <typename F>
DL_FUNC AsRoutine(F* f) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}

const R_CallMethodDef kCallMethods[] = {
    {"ReadVorlentFirst", AsRoutine(&ReadVorlentFirst), 2},
    {"ReadVorlentNext", AsRoutine(&ReadVorlentNext), 1},
    {"ReadVQDBStreaming", AsRoutine(&ReadVQDBStreaming), 1},
    {"ReadVQDBMetaInfo", AsRoutine(&ReadVQDBMetaInfo), 1},
    {"WriteVQDBStreaming", AsRoutine(&WriteVQDBStreaming), 5},
    {"WriteConsoleMarker", AsRoutine(&WriteConsoleMarker), 1},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void R_init_VorlentRBridge(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, kCallMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
