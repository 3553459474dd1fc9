// A reference for the UTF-8 conversions' Latin-1 reading of bad input
// (KBT::BadUnits::kLatin1), built one code point at a time on ICU's macros,
// for the tests and the fuzz harness.
#pragma once

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Utf8Reference {

// UTF-8 to UTF-16: a byte where no well-formed sequence starts is the unit of
// its value, and reading goes on at the next byte.
inline std::u16string Latin1ReadingFromUtf8(const char* s, size_t size) {
  std::u16string out;
  const auto* p = reinterpret_cast<const uint8_t*>(s);
  const int32_t n = static_cast<int32_t>(size);
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      out += static_cast<char16_t>(p[start]);
      i = start + 1;
    } else if (c > 0xFFFF) {
      out += static_cast<char16_t>(U16_LEAD(c));
      out += static_cast<char16_t>(U16_TRAIL(c));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// UTF-16 to UTF-8: an unpaired surrogate is '?'.
inline std::string Latin1ReadingToUtf8(const char16_t* t, size_t size) {
  std::string out;
  const int32_t n = static_cast<int32_t>(size);
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(t, i, n, c);
    if (U_IS_SURROGATE(c)) {
      out += '?';
      continue;
    }
    uint8_t bytes[4];
    int32_t k = 0;
    U8_APPEND_UNSAFE(bytes, k, c);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(k));
  }
  return out;
}

}  // namespace Utf8Reference
