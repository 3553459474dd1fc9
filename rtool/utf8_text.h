// UTF-8 forms of wide text, for file paths handed to the system and for text
// printed to a terminal. Unpaired surrogates and invalid bytes become U+FFFD.
// A text longer than 2147483647 units throws Error "Text is longer than
// 2147483647 characters".
#pragma once

#include <string>

#include "recordlib/tstr.h"

namespace KBT {

std::string WideToUtf8(const WChar* text, size_t n);
inline std::string WideToUtf8(const Tstr<WChar>& text) {
  return WideToUtf8(text.c_str(), text.Length());
}
Tstr<WChar> Utf8ToWide(const char* text, size_t n);

}  // namespace KBT
