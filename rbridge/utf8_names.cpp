#include "rbridge/utf8_names.h"

#include "recordlib/utf8_text.h"
#include "recordlib/wide_text.h"

namespace Vorlent::RBridge {

// A name ends at its first NUL: only the bytes before it are decoded.
KBT::Tstr<KBT::WChar> DecodeUtf8Name(const char* bytes, size_t n) {
  return KBT::Utf8ToWide<KBT::BadUnits::kLatin1>(bytes, KBT::WLenBounded(bytes, n));
}

std::string EncodeUtf8Name(const KBT::WChar* units, size_t n) {
  return KBT::WideToUtf8<KBT::BadUnits::kLatin1>(units, n);
}

}  // namespace Vorlent::RBridge
