// Console text: R's console speaks UTF-8 here, whatever R prints (its own
// messages, the script's output, the package's marker lines).
//
// DecodeConsoleText decodes well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF; characters beyond the BMP become
// surrogate pairs) and takes every byte that does not start or continue a
// well-formed sequence as one unit of its Latin-1 value
// (KBT::BadUnits::kLatin1), so that no byte is lost and a console of a
// one-byte character set reads as Latin-1. A text whose last unit is NUL ends
// at its first NUL, as the text type stores it.
#pragma once

#include <cstddef>

#include "recordlib/tstr.h"

namespace KBT {

Tstr<WChar> DecodeConsoleText(const char* bytes, size_t length);

}  // namespace KBT
