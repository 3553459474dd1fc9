// Win32Error: an Error whose text ends with the system's text for an error
// number, and that text on its own.
//
// The error number stands in for the thread's last Windows error: it is
// errno unless the caller passes the number an API returned (posix_spawn,
// for instance, returns it rather than setting errno).
#pragma once

#include <cerrno>

#include "recordlib/error.h"
#include "recordlib/tstr.h"

namespace KBT {

// strerror's text for `err`, widened byte for byte, white space trimmed.
Tstr<WChar> SystemErrorText(int err);

class Win32Error : public Error {
 public:
  Win32Error() : Error(Tstr<WChar>()) {}
  explicit Win32Error(const Tstr<WChar>& message) : Error(message) {}

  // Becomes `message` followed by the system text of `err`.
  void Init(Tstr<WChar> message, int err = errno);
};

}  // namespace KBT
