#include "platform/convert_string.h"

#include <cstdint>
#include <string>

#include "recordlib/latin1.h"
#include "recordlib/utf8_text.h"

namespace KBT {

namespace {

// The most units or bytes of a text that is converted; a longer one is refused.
constexpr size_t kMaxUnits = INT32_MAX;
// The most units whose UTF-8 room (three bytes a unit) one text block holds.
constexpr size_t kMaxUnitsEncodedInPlace = 0xFFFFFFFEull / MaxUtf8OfUtf16(1);

}  // namespace

bool ConvertString(Tstr<char>& out, const WChar* text, long long length, unsigned codePage) {
  out = Tstr<char>();
  size_t n = length < 0 ? WLen(text) : static_cast<size_t>(length);
  if (codePage == kCodePageLatin1) {
    if (n == 0) return true;
    char* p = out.Lock(static_cast<int64_t>(n));
    for (size_t i = 0; i < n; ++i) p[i] = text[i] > 0xFF ? '?' : static_cast<char>(text[i]);
    out.Unlock(static_cast<int64_t>(n));
    return true;
  }
  if (codePage != kCodePageUtf8) return false;
  if (n == 0) return true;
  if (n > kMaxUnits) return false;
  // A text ending in NUL ends at its first NUL. A text whose room would not
  // fit one block is encoded first and then takes only the bytes it needs.
  if (n > kMaxUnitsEncodedInPlace) {
    std::string bytes;
    AppendUtf16AsUtf8(bytes, text, n);
    out.Append(bytes.data(), bytes.size());
    return true;
  }
  char* p = out.Lock(static_cast<int64_t>(MaxUtf8OfUtf16(n)));
  out.Unlock(EncodeUtf16AsUtf8(text, n, p) - p);
  return true;
}

bool ConvertString(Tstr<WChar>& out, const char* text, long long length, unsigned codePage) {
  out = Tstr<WChar>();
  size_t n = length < 0 ? WLen(text) : static_cast<size_t>(length);
  if (codePage == kCodePageLatin1) {
    AssignLatin1(out, text, n);
    return true;
  }
  if (codePage != kCodePageUtf8) return false;
  if (n == 0) return true;
  if (n > kMaxUnits) return false;
  // At most one unit per byte; a text ending in NUL ends at its first NUL.
  WChar* p = out.Lock(static_cast<int64_t>(n));
  out.Unlock(DecodeUtf8AsUtf16(text, n, p) - p);
  return true;
}

}  // namespace KBT
