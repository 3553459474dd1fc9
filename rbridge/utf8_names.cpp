/*
 * Both directions delegate to the record library's converters and keep no state between calls.
 */
#include "rbridge/utf8_names.h"

#include <vector>

#include "recordlib/utf8_text.h"

namespace Vorlent::RBridge {

// A byte yields at most one UTF-16 unit, so n units suffice: "größe" takes 7 bytes but fills 5.
KBT::Tstr<KBT::WChar> DecodeUtf8Name(const char* bytes, size_t n) {
  if (n == 0) return KBT::Tstr<KBT::WChar>();
  std::vector<KBT::WChar> units(n);
  const KBT::WChar* end = KBT::DecodeUtf8AsUtf16<KBT::BadUnits::kLatin1>(bytes, n, units.data());
  return KBT::Tstr<KBT::WChar>(units.data(), static_cast<size_t>(end - units.data()));
}

std::string EncodeUtf8Name(const KBT::WChar* units, size_t n) {
  std::string out;
  KBT::AppendUtf16AsUtf8<KBT::BadUnits::kLatin1>(out, units, n);
  return out;
}

}  // namespace Vorlent::RBridge
