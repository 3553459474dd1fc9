// Glot: message translation as the plug-in calls it.
//
// Translation tables are not shipped: every call returns the message in the
// language it was written in (English), with its numbered placeholders filled
// exactly as MSG_NoXL fills them. Callers still route every user-visible text
// through here, so that a table could be added without touching them.
// Narrow arguments are Latin-1: each byte becomes the UTF-16 unit of its value.
// All members are safe to call from any thread (no state).
#pragma once

#include "recordlib/message.h"
#include "recordlib/tstr.h"

namespace KBT {

class Glot {
 public:
  // The active language object; every translation call goes through it.
  static Glot* s_pOneLang;

  Tstr<WChar> XL(const char* message) const;
  Tstr<WChar> XL(const char* message, const WChar* a1) const;
  Tstr<WChar> XL(const char* message, const WChar* a1, const WChar* a2) const;
  Tstr<WChar> XL(const char* message, const char* a1) const;
  Tstr<WChar> XL(const WChar* message) const;

  // Fills placeholders without translating (already translated or machine-read texts).
  static Tstr<WChar> Interpolate(const Tstr<WChar>& message);
  static Tstr<WChar> Interpolate(const Tstr<WChar>& message, const WChar* a1);
  static Tstr<WChar> Interpolate(const Tstr<WChar>& message, const WChar* a1, const WChar* a2,
                                 const WChar* a3);
  static Tstr<WChar> Interpolate(const char* message);
  static Tstr<WChar> Interpolate(const char* message, const WChar* a1);
  static Tstr<WChar> Interpolate(const char* message, const WChar* a1, const WChar* a2,
                                 const WChar* a3);
};

}  // namespace KBT
