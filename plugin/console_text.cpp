/*
 * Turns raw console bytes into UTF-16 units in one forward pass. DecodeConsoleText asks DecodeOne
 * for a sequence at the current position and, on 0, widens just that byte, so decoding resumes at
 * the very next one. Nothing is kept between calls, so a sequence split over two calls is not
 * joined.
 */
#include "plugin/console_text.h"

#include <cstdint>
#include <vector>

namespace KBT {

namespace {

bool IsContinuation(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// The length of the well-formed sequence at p (1 to 4) and its code point,
// or 0 when the bytes there are not one.
size_t DecodeOne(const uint8_t* p, size_t left, uint32_t& cp) {
  const uint8_t b = p[0];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  size_t n;
  uint32_t min;
  // C0 and C1 could begin only overlong forms, so they fall through to 0 like stray continuation
  // bytes.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1F;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0F;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if (!IsContinuation(p[i])) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // E0 80 80 passes the bit checks but yields 0, below min 0x800, and is refused here.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

Tstr<WChar> DecodeConsoleText(const char* bytes, size_t length) {
  Tstr<WChar> out;
  if (!bytes || length == 0) return out;
  std::vector<WChar> units;
  units.reserve(length);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
  size_t i = 0;
  while (i < length) {
    uint32_t cp = 0;
    size_t n = DecodeOne(p + i, length - i, cp);
    if (n == 0) {
      units.push_back(static_cast<WChar>(p[i]));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, giving the pair D83D DE00.
      cp -= 0x10000;
      units.push_back(static_cast<WChar>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<WChar>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<WChar>(cp));
    }
    i += n;
  }
  out.Append(units.data(), units.size());
  return out;
}

}  // namespace KBT
