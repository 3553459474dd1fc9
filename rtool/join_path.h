// JoinPath: a directory and a name with exactly one separator between them.
//
// Both '/' and '\' count as separators on either side; when one has to be
// inserted it is '/', this platform's.
#pragma once

#include "recordlib/tstr.h"

namespace KBT {

Tstr<WChar> JoinPath(const Tstr<WChar>& directory, const WChar* name);

}  // namespace KBT
