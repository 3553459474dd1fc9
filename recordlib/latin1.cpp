/*
 * Converts between byte text and 16-bit units one position at a time, so a result has as many
 * characters as were read. Every widening form ends in AssignLatin1, while narrowing has its own
 * loop in the counted ConvertToAString.
 */
#include "recordlib/latin1.h"

namespace KBT {

void AssignLatin1(Tstr<WChar>& out, const char* text, size_t n) {
  if (n == 0 || !text) {
    out = static_cast<const WChar*>(nullptr);  // keeps a block held alone, emptied
    return;
  }
  WChar* p = out.Lock(static_cast<int64_t>(n));
  // Without the unsigned cast a platform with signed char would sign-extend: byte 0xE9 would
  // become 0xFFE9 instead of 0x00E9.
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(text[i]);
  out.Unlock(static_cast<int64_t>(n));
}

Tstr<WChar> ConvertToWString(const char* text, long long n) {
  Tstr<WChar> out;
  if (!text) return out;
  AssignLatin1(out, text, n < 0 ? WLen(text) : static_cast<size_t>(n));
  return out;
}

Tstr<WChar> ConvertToWString(const char* text) {
  return ConvertToWString(text, -1);
}
Tstr<WChar> ConvertToString(const char* text) {
  return ConvertToWString(text, -1);
}

Tstr<char> ConvertToAString(const WChar* text, long long n) {
  Tstr<char> out;
  if (!text) return out;
  size_t len = n < 0 ? WLen(text) : static_cast<size_t>(n);
  if (len == 0) return out;
  char* p = out.Lock(static_cast<int64_t>(len));
  for (size_t i = 0; i < len; ++i)
    p[i] = text[i] > 255 ? '?' : static_cast<char>(static_cast<unsigned char>(text[i]));
  out.Unlock(static_cast<int64_t>(len));
  return out;
}

Tstr<char> ConvertToAString(const WChar* text) {
  return ConvertToAString(text, -1);
}

}  // namespace KBT
