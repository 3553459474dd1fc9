// MSG_NoXL: fills the numbered placeholders of a message template.
//
// "@1" to "@4" take the matching argument; a missing (null) argument, or a
// digit 5 to 9, gives "<Missing Argument Text N>". "@@" gives one "@"; "@"
// before anything else stays as it is. Argument texts are inserted unchanged.
// Narrow templates are ASCII; each byte is taken as one UTF-16 unit.
#pragma once

#include "recordlib/tstr.h"

namespace KBT {

Tstr<WChar> MSG_NoXL(const WChar* message, const WChar* a1 = nullptr, const WChar* a2 = nullptr,
                     const WChar* a3 = nullptr, const WChar* a4 = nullptr);
Tstr<WChar> MSG_NoXL(const char* message, const WChar* a1 = nullptr, const WChar* a2 = nullptr,
                     const WChar* a3 = nullptr, const WChar* a4 = nullptr);

// Convenience forms taking texts.
inline Tstr<WChar> MSG_NoXL(const WChar* message, const Tstr<WChar>& a1) {
  return MSG_NoXL(message, a1.c_str());
}
inline Tstr<WChar> MSG_NoXL(const WChar* message, const Tstr<WChar>& a1, const Tstr<WChar>& a2) {
  return MSG_NoXL(message, a1.c_str(), a2.c_str());
}
inline Tstr<WChar> MSG_NoXL(const WChar* message, const Tstr<WChar>& a1, const Tstr<WChar>& a2,
                            const Tstr<WChar>& a3) {
  return MSG_NoXL(message, a1.c_str(), a2.c_str(), a3.c_str());
}

}  // namespace KBT
