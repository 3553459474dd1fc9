#include "plugin/console_text.h"

#include "recordlib/utf8_text.h"

namespace KBT {

Tstr<WChar> DecodeConsoleText(const char* bytes, size_t length) {
  return Utf8ToWide<BadUnits::kLatin1>(bytes, length);
}

}  // namespace KBT
