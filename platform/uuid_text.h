// A new random UUID as the usual lower-case 8-4-4-4-12 text (libuuid).
#pragma once

#include "recordlib/tstr.h"

namespace KBT {

Tstr<char> NewUuidText();

}  // namespace KBT
