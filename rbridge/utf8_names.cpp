/*
 * Converts names between UTF-8 bytes and UTF-16 units in both directions without rejecting input.
 * Decoding runs a strict sequence check at each position and falls back to one unit per byte where
 * it fails; encoding joins surrogate pairs before writing bytes. The fallback cannot be undone: a
 * stray byte 0xE9 decodes to U+00E9, which encodes as the two bytes C3 A9.
 */
#include "rbridge/utf8_names.h"

#include <cstdint>
#include <vector>

namespace Vorlent::RBridge {

namespace {

// The length of the well-formed UTF-8 sequence at p (at most `left` bytes), and
// its code point; 0 when the bytes there are not one (overlong forms,
// surrogates and values above U+10FFFF are not).
size_t Utf8Sequence(const unsigned char* p, size_t left, uint32_t& cp) {
  unsigned char b = p[0];
  size_t len;
  uint32_t min;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    // min is the smallest code point that needs this length, so the final test can refuse overlong
    // forms.
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (left < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Lead and continuation bytes alone do not settle it: E0 80 80 gets here with cp 0, below min
  // 0x800, and F4 90 80 80 with 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

KBT::Tstr<KBT::WChar> DecodeUtf8Name(const char* bytes, size_t n) {
  std::vector<KBT::WChar> units;
  units.reserve(n);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  size_t at = 0;
  while (at < n) {
    uint32_t cp = 0;
    size_t len = Utf8Sequence(p + at, n - at, cp);
    if (len == 0) {
      units.push_back(static_cast<KBT::WChar>(p[at]));
      ++at;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // U+1F600 leaves 0xF600 here: its upper ten bits give D83D, its lower ten DE00.
      units.push_back(static_cast<KBT::WChar>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<KBT::WChar>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<KBT::WChar>(cp));
    }
    at += len;
  }
  return units.empty() ? KBT::Tstr<KBT::WChar>()
                       : KBT::Tstr<KBT::WChar>(units.data(), units.size());
}

std::string EncodeUtf8Name(const KBT::WChar* units, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step of i skips the
      // low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      out.push_back('?');
      continue;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace Vorlent::RBridge
