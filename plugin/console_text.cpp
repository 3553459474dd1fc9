#include "plugin/console_text.h"

#include "recordlib/utf8_text.h"

namespace KBT {

Tstr<WChar> DecodeConsoleText(const char* bytes, size_t length) {
  Tstr<WChar> out;
  if (!bytes || length == 0) return out;
  // At most one unit per byte; a text ending in NUL ends at its first NUL.
  WChar* p = out.Lock(static_cast<int64_t>(length));
  out.Unlock(DecodeUtf8AsUtf16<BadUnits::kLatin1>(bytes, length, p) - p);
  return out;
}

}  // namespace KBT
