// Code-page conversion between wide (UTF-16) and narrow text.
//
// Two code pages are known: 28591 (Latin-1: each byte is the unit of its
// value; units above 255 become '?') and 65001 (UTF-8; unpaired surrogates
// and malformed byte sequences become U+FFFD, or its UTF-8 bytes). A length
// of -1 means NUL-terminated; otherwise exactly that many units or bytes are
// read, NULs included. Returns false, leaving `out` empty, for any other code
// page.
#pragma once

#include "recordlib/tstr.h"

namespace KBT {

constexpr unsigned kCodePageLatin1 = 28591;
constexpr unsigned kCodePageUtf8 = 65001;

bool ConvertString(Tstr<char>& out, const WChar* text, long long length, unsigned codePage);
bool ConvertString(Tstr<WChar>& out, const char* text, long long length, unsigned codePage);

}  // namespace KBT
