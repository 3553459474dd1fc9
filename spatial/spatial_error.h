// Errors of the spatial classes. Texts pass through the message templates
// unchanged (no translation table exists on this platform).
#pragma once

#include "recordlib/error.h"
#include "recordlib/latin1.h"
#include "recordlib/message.h"

namespace KBT {

[[noreturn]] inline void ThrowSpatialError(const char* text) {
  throw Error(text);
}

[[noreturn]] inline void ThrowSpatialError(const char* text, const char* arg1) {
  Tstr<WChar> a1 = ConvertToWString(arg1);
  throw Error(MSG_NoXL(text, a1.c_str()));
}

}  // namespace KBT
