// Latin-1 conversions between narrow and wide text: each byte is the UTF-16
// unit of the same value; units above 255 narrow to '?'.
#pragma once

#include "recordlib/tstr.h"

namespace KBT {

// Widens n Latin-1 bytes into `out`, reusing its block when it holds one alone
// (n = 0 empties it). Every byte-to-unit widening of the library goes through here.
void AssignLatin1(Tstr<WChar>& out, const char* text, size_t n);

Tstr<WChar> ConvertToWString(const char* text);
// Counted form: n bytes (n < 0: up to the first NUL). Reads no further than n.
Tstr<WChar> ConvertToWString(const char* text, long long n);
Tstr<WChar> ConvertToString(const char* text);
Tstr<char> ConvertToAString(const WChar* text);
// Counted form: n units (n < 0: up to the first NUL).
Tstr<char> ConvertToAString(const WChar* text, long long n);

}  // namespace KBT
