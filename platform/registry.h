// The machine-wide settings that Windows keeps in the registry.
//
// There is no registry here. A key is named as on Windows and normalised the
// same way (see NormalizeRegistryKey); the values this system reads are then
// taken from the environment of the process:
//
//   key SOFTWARE\Wow6432Node\KBT\FileUnbuffered, value UseBasicIO (a DWORD)
//       <- environment variable VORLENT_USE_BASIC_IO: a decimal or 0x-hex
//          number; any other text counts as a value of another type.
//
// Unknown keys do not open; unknown values are missing.
#pragma once

#include <cstdint>

#include "recordlib/error.h"
#include "recordlib/tstr.h"

namespace KBT {

class TemplateError : public Error {
 public:
  using Error::Error;
};

// Trims backslashes, slashes, blanks, newlines, tabs, double quotes and
// apostrophes from both ends; then a key whose first two parts are SOFTWARE
// and KBT (without regard to case, '/' or '\' separating, leading separators
// skipped) becomes "SOFTWARE\Wow6432Node\KBT" followed by the rest as given.
Tstr<WChar> NormalizeRegistryKey(const Tstr<WChar>& key);

class RegistryReader {
 public:
  // Opens a key under the machine root; false when it does not exist.
  bool Open(const Tstr<WChar>& key);
  // Reads a DWORD value into *value; false when missing or of another type.
  // Throws TemplateError "Registry Key not found: @1" when no key is open.
  bool GetDword(const WChar* name, uint32_t* value) const;

 private:
  Tstr<WChar> key_;
  bool open_ = false;
};

}  // namespace KBT
