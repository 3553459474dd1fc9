/*
 * Builds user-visible text: each member passes its template and arguments straight to MSG_NoXL and
 * returns what that yields, so no lookup takes place. XL is called on the object behind
 * s_pOneLang, while Interpolate is static and needs none.
 */
#include "platform/glot.h"

#include "recordlib/latin1.h"

namespace KBT {

namespace {
Glot g_englishOnly;
}  // namespace

// The address of a static object is a constant, so the pointer is set before dynamic initialisers
// in other files run.
Glot* Glot::s_pOneLang = &g_englishOnly;

Tstr<WChar> Glot::XL(const char* message) const {
  return MSG_NoXL(message);
}
Tstr<WChar> Glot::XL(const char* message, const WChar* a1) const {
  return MSG_NoXL(message, a1);
}
Tstr<WChar> Glot::XL(const char* message, const WChar* a1, const WChar* a2) const {
  return MSG_NoXL(message, a1, a2);
}
Tstr<WChar> Glot::XL(const char* message, const char* a1) const {
  // A null argument counts as not given: the template is filled as if it had none.
  if (!a1) return MSG_NoXL(message);
  Tstr<WChar> wide = ConvertToWString(a1);
  return MSG_NoXL(message, wide.c_str());
}
Tstr<WChar> Glot::XL(const WChar* message) const {
  return MSG_NoXL(message);
}

Tstr<WChar> Glot::Interpolate(const Tstr<WChar>& message) {
  return MSG_NoXL(message.c_str());
}
Tstr<WChar> Glot::Interpolate(const Tstr<WChar>& message, const WChar* a1) {
  return MSG_NoXL(message.c_str(), a1);
}
Tstr<WChar> Glot::Interpolate(const Tstr<WChar>& message, const WChar* a1, const WChar* a2,
                              const WChar* a3) {
  return MSG_NoXL(message.c_str(), a1, a2, a3);
}
Tstr<WChar> Glot::Interpolate(const char* message) {
  return MSG_NoXL(message);
}
Tstr<WChar> Glot::Interpolate(const char* message, const WChar* a1) {
  return MSG_NoXL(message, a1);
}
Tstr<WChar> Glot::Interpolate(const char* message, const WChar* a1, const WChar* a2,
                              const WChar* a3) {
  return MSG_NoXL(message, a1, a2, a3);
}

}  // namespace KBT
