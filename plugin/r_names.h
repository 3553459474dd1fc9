// Names as R sees them.
//
// RFieldName: the name R's data frame gives a field (make.names' rule):
// every character that is not an ASCII letter or digit, "_" or "." becomes
// "."; then "X" goes in front unless the name starts with a letter, or with
// "." followed by a character that is not a digit.
//
// IsValidVorlentFieldName: the names R may give an output's fields in a full
// update: ASCII letters, digits, "_" and "." only, starting with a letter or
// with "." and a further character that is not a digit.
//
// RInputNameLiteral: an input's name as written inside the apostrophes of the
// R literal 'name' in the run's command line. A blank and a double quote
// become "_" and an apostrophe is escaped with a backslash, as users of the
// tool know their names in R; every other character that could end the
// literal, run code, break R's parse, split the command line or expand as a
// file pattern in R's batch front end (backslash, control characters, "*",
// "?", "[", "]", and anything outside printable ASCII) is written as an R
// escape, \uXXXX, or \U{XXXXXX} beyond the BMP, so that R's string is
// exactly the name. An unpaired surrogate, which no R string can hold,
// becomes U+FFFD.
//
// RInputName: that R string itself (the literal's meaning): the name with
// each blank and double quote as "_" and each unpaired surrogate as U+FFFD.
// Two inputs whose R names are equal would be one name in R.
#pragma once

#include "recordlib/tstr.h"

namespace KBT {

Tstr<char> RFieldName(const Tstr<WChar>& name);
bool IsValidVorlentFieldName(const Tstr<WChar>& name);
Tstr<char> RInputNameLiteral(const Tstr<WChar>& name);
Tstr<WChar> RInputName(const Tstr<WChar>& name);

}  // namespace KBT
