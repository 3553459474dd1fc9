#include "platform/win32_error.h"

#include <cstring>

namespace KBT {

Tstr<WChar> SystemErrorText(int err) {
  char buffer[1024];
  // The GNU strerror_r returns the text, which may or may not be in buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  Tstr<WChar> wide(text ? text : "");
  wide.Trim();
  return wide;
}

void Win32Error::Init(Tstr<WChar> message, int err) {
  Tstr<WChar> text = SystemErrorText(err);
  message += text;
  static_cast<Error&>(*this) = Error(message);
}

}  // namespace KBT
