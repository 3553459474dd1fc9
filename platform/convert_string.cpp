/*
 * Converts text between UTF-16 and Latin-1 or UTF-8. Both overloads empty the output first, settle
 * the length and then branch on the code page. Latin-1 is handled unit by unit, while UTF-8 goes
 * through ICU into a temporary buffer that is appended after success.
 */
#include "platform/convert_string.h"

#include <unicode/ustring.h>

#include <vector>

#include "recordlib/latin1.h"

namespace KBT {

bool ConvertString(Tstr<char>& out, const WChar* text, long long length, unsigned codePage) {
  out = Tstr<char>();
  size_t n = length < 0 ? WLen(text) : static_cast<size_t>(length);
  if (codePage == kCodePageLatin1) {
    if (n == 0) return true;
    char* p = out.Lock(static_cast<int64_t>(n));
    // A unit of 0xE9 becomes the byte E9, while 0x20AC becomes '?'.
    for (size_t i = 0; i < n; ++i) p[i] = text[i] > 0xFF ? '?' : static_cast<char>(text[i]);
    out.Unlock(static_cast<int64_t>(n));
    return true;
  }
  if (codePage != kCodePageUtf8) return false;
  if (n == 0) return true;
  // At most three bytes per unit (a surrogate pair, two units, gives four).
  std::vector<char> buffer(n * 3 + 1);
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  // The substitute U+FFFD lets ICU carry on past an unpaired surrogate instead of reporting an
  // error.
  u_strToUTF8WithSub(buffer.data(), static_cast<int32_t>(buffer.size()), &written,
                     reinterpret_cast<const UChar*>(text), static_cast<int32_t>(n), 0xFFFD, nullptr,
                     &status);
  if (U_FAILURE(status)) return false;
  out.Append(buffer.data(), static_cast<size_t>(written));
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
  // No byte yields more than one unit: a four-byte sequence gives two, so n units and a terminator
  // are enough.
  std::vector<UChar> buffer(n + 1);
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(buffer.data(), static_cast<int32_t>(buffer.size()), &written, text,
                       static_cast<int32_t>(n), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return false;
  out.Append(reinterpret_cast<const WChar*>(buffer.data()), static_cast<size_t>(written));
  return true;
}

}  // namespace KBT
