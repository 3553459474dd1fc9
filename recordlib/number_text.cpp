/*
 * Writes numbers as NUL-terminated text into a caller's buffer, which must hold
 * kNumberTextCapacity characters, and returns the length without the NUL.
 */
#include "recordlib/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace KBT {

size_t FormatIntText(char* buf, long long v) {
  auto r = std::to_chars(buf, buf + kNumberTextCapacity - 1, v);
  *r.ptr = 0;
  return static_cast<size_t>(r.ptr - buf);
}

size_t FormatDoubleText(char* buf, double v) {
  if (std::isnan(v) || std::isinf(v)) {
    // As glibc's printf spells them.
    const char* t = std::isnan(v) ? (std::signbit(v) ? "-nan" : "nan") : (v < 0 ? "-inf" : "inf");
    size_t n = std::strlen(t);
    std::memcpy(buf, t, n + 1);
    return n;
  }
  // Fixed notation with 6 decimals rounds exactly as printf("%.6f") does.
  auto r = std::to_chars(buf, buf + kNumberTextCapacity - 1, v, std::chars_format::fixed, 6);
  size_t n = static_cast<size_t>(r.ptr - buf);
  while (n > 0 && buf[n - 1] == '0') --n;
  // The zeros went first, so "2.500000" is now "2.5" and "100.000000" is "100."; the point
  // shielded the zeros before it.
  if (n > 0 && buf[n - 1] == '.') --n;
  buf[n] = 0;
  return n;
}

}  // namespace KBT
