// ReadSettingsFile: key=value lines of a settings file into a map.
//
// Each line is cut at its first "=": the key before it, the value after it
// (a value may hold further "="). Lines without "=", or with nothing before or
// after it, are skipped; key and value lose white space at both ends. Keys
// compare without case and a later line replaces an earlier value. Section
// lines and comments mean nothing: "[R]" has no "=" and is skipped, and
// ";x=1" defines the key ";x". The file may be Latin-1, or UTF-8 or UTF-16
// with a byte-order mark.
#pragma once

#include <map>

#include "recordlib/tstr.h"
#include "recordlib/wstring_nocase.h"

namespace KBT {

using SettingsMap = std::map<WStringNoCase, Tstr<WChar>>;

// False when the file could not be opened or read; `out` then keeps what was
// read so far. Never throws.
bool ReadSettingsFile(const WChar* path, SettingsMap& out);

}  // namespace KBT
