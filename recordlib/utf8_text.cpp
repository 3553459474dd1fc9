#include "recordlib/utf8_text.h"

#include <cstdint>
#include <cstring>

#include "recordlib/error.h"
#include "recordlib/message.h"

namespace KBT {

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr uint64_t kHighBits8 = 0x8080808080808080ull;
constexpr uint64_t kHighBits16 = 0xFF80FF80FF80FF80ull;

// The Tstr's counts are 32-bit; a longer text cannot be held.
void CheckConvertibleLength(size_t n) {
  if (n > static_cast<size_t>(INT32_MAX))
    throw Error(MSG_NoXL("Text is longer than @1 characters", u"2147483647"));
}

// Whether the eight bytes (or four units) at p are all ASCII.
inline bool AsciiBlock(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return (w & kHighBits8) == 0;
}
inline bool AsciiBlock(const char16_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return (w & kHighBits16) == 0;
}
template <typename S>
constexpr size_t kBlockUnits = 8 / sizeof(S);

// The byte a source unit stands for: itself, or for a UTF-16 unit that
// carries a byte, its Latin-1 narrowing.
inline uint8_t ByteOf(uint8_t b) {
  return b;
}
inline uint8_t ByteOf(char16_t u) {
  return u > 0xFF ? static_cast<uint8_t>('?') : static_cast<uint8_t>(u);
}

inline bool InRange(uint8_t b, uint8_t lo, uint8_t hi) {
  return b >= lo && b <= hi;
}

// Decodes n UTF-8 bytes into d, which has room for n units; returns the end
// of what it wrote. A sequence that breaks off gives, under kReplacement, one
// U+FFFD for the bytes read up to the break, and decoding goes on at the byte
// that broke it; under kLatin1, its lead byte as a unit, and decoding goes on
// at the byte after the lead (a continuation byte there is a unit of its own).
template <BadUnits kBad, typename S>
char16_t* DecodeUtf8(const S* s, size_t n, char16_t* d) {
  size_t i = 0;
  while (i < n) {
    while (i + kBlockUnits<S> <= n && AsciiBlock(s + i)) {
      for (size_t k = 0; k < kBlockUnits<S>; ++k) d[k] = static_cast<char16_t>(s[i + k]);
      d += kBlockUnits<S>;
      i += kBlockUnits<S>;
    }
    if (i >= n) break;
    const uint8_t b = ByteOf(s[i]);
    if (b < 0x80) {
      *d++ = b;
      ++i;
      continue;
    }
    // The continuation bytes a lead byte needs, and the range its first one
    // must lie in (narrower after E0, ED, F0 and F4).
    size_t trail = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    uint32_t cp = 0;
    if (InRange(b, 0xC2, 0xDF)) {
      trail = 1;
      cp = b & 0x1F;
    } else if (InRange(b, 0xE0, 0xEF)) {
      trail = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (InRange(b, 0xF0, 0xF4)) {
      trail = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      *d++ = kBad == BadUnits::kLatin1 ? b : kReplacement;
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k <= trail; ++k) {
      if (i + k >= n) break;
      const uint8_t c = ByteOf(s[i + k]);
      if (!InRange(c, lo, hi)) break;
      cp = (cp << 6) | (c & 0x3F);
      lo = 0x80;
      hi = 0xBF;
    }
    if (k <= trail) {
      if constexpr (kBad == BadUnits::kLatin1) {
        *d++ = b;
        ++i;
      } else {
        *d++ = kReplacement;
        i += k;
      }
      continue;
    }
    i += k;
    if (cp < 0x10000) {
      *d++ = static_cast<char16_t>(cp);
    } else {
      cp -= 0x10000;
      *d++ = static_cast<char16_t>(0xD800 | (cp >> 10));
      *d++ = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    }
  }
  return d;
}

inline char* PutReplacement(char* d) {
  *d++ = static_cast<char>(0xEF);
  *d++ = static_cast<char>(0xBF);
  *d++ = static_cast<char>(0xBD);
  return d;
}

// Encodes n UTF-16 units into d, which has room for 3n bytes.
template <BadUnits kBad>
char* EncodeUtf16(const char16_t* t, size_t n, char* d) {
  size_t i = 0;
  while (i < n) {
    while (i + 4 <= n && AsciiBlock(t + i)) {
      for (size_t k = 0; k < 4; ++k) d[k] = static_cast<char>(t[i + k]);
      d += 4;
      i += 4;
    }
    if (i >= n) break;
    const char16_t u = t[i++];
    if (u < 0x80) {
      *d++ = static_cast<char>(u);
    } else if (u < 0x800) {
      *d++ = static_cast<char>(0xC0 | (u >> 6));
      *d++ = static_cast<char>(0x80 | (u & 0x3F));
    } else if (u >= 0xD800 && u <= 0xDBFF && i < n && t[i] >= 0xDC00 && t[i] <= 0xDFFF) {
      const uint32_t cp = 0x10000 + ((static_cast<uint32_t>(u - 0xD800) << 10) | (t[i++] - 0xDC00));
      *d++ = static_cast<char>(0xF0 | (cp >> 18));
      *d++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *d++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *d++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if constexpr (kBad == BadUnits::kLatin1)
        *d++ = '?';
      else
        d = PutReplacement(d);
    } else {
      *d++ = static_cast<char>(0xE0 | (u >> 12));
      *d++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *d++ = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return d;
}

char* EncodeLatin1(const uint8_t* s, size_t n, char* d) {
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n && AsciiBlock(s + i)) {
      std::memcpy(d, s + i, 8);
      d += 8;
      i += 8;
    }
    if (i >= n) break;
    const uint8_t c = s[i++];
    if (c < 0x80) {
      *d++ = static_cast<char>(c);
    } else {
      *d++ = static_cast<char>(0xC0 | (c >> 6));
      *d++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return d;
}

// Grows `out` by `most` and lets `write` fill the new room from its start;
// keeps what it wrote.
template <typename String, typename Write>
void AppendUpTo(String& out, size_t most, Write write) {
  const size_t old = out.size();
  out.resize(old + most);
  auto* begin = &out[old];
  auto* end = write(begin);
  out.resize(old + static_cast<size_t>(end - begin));
}

}  // namespace

template <BadUnits kBad>
char* EncodeUtf16AsUtf8(const WChar* text, size_t n, char* room) {
  return n ? EncodeUtf16<kBad>(text, n, room) : room;
}

template <BadUnits kBad>
WChar* DecodeUtf8AsUtf16(const char* text, size_t n, WChar* room) {
  return n ? DecodeUtf8<kBad>(reinterpret_cast<const uint8_t*>(text), n, room) : room;
}

template <BadUnits kBad>
void AppendUtf16AsUtf8(std::string& out, const WChar* text, size_t n) {
  if (!text || n == 0) return;
  AppendUpTo(out, MaxUtf8OfUtf16(n), [&](char* d) { return EncodeUtf16<kBad>(text, n, d); });
}

template <BadUnits kBad>
void AppendUtf8AsUtf16(std::u16string& out, const char* text, size_t n) {
  if (!text || n == 0) return;
  AppendUpTo(out, n, [&](char16_t* d) {
    return DecodeUtf8<kBad>(reinterpret_cast<const uint8_t*>(text), n, d);
  });
}

// The forms for each BadUnits.
template char* EncodeUtf16AsUtf8<BadUnits::kReplacement>(const WChar*, size_t, char*);
template WChar* DecodeUtf8AsUtf16<BadUnits::kReplacement>(const char*, size_t, WChar*);
template void AppendUtf16AsUtf8<BadUnits::kReplacement>(std::string&, const WChar*, size_t);
template void AppendUtf8AsUtf16<BadUnits::kReplacement>(std::u16string&, const char*, size_t);
template char* EncodeUtf16AsUtf8<BadUnits::kLatin1>(const WChar*, size_t, char*);
template WChar* DecodeUtf8AsUtf16<BadUnits::kLatin1>(const char*, size_t, WChar*);
template void AppendUtf16AsUtf8<BadUnits::kLatin1>(std::string&, const WChar*, size_t);
template void AppendUtf8AsUtf16<BadUnits::kLatin1>(std::u16string&, const char*, size_t);

void AppendLatin1AsUtf8(std::string& out, const char* text, size_t n) {
  if (!text || n == 0) return;
  AppendUpTo(out, MaxUtf8OfLatin1(n),
             [&](char* d) { return EncodeLatin1(reinterpret_cast<const uint8_t*>(text), n, d); });
}

void AppendUtf8UnitsAsUtf16(std::u16string& out, const WChar* units, size_t n) {
  if (!units || n == 0) return;
  AppendUpTo(out, n, [&](char16_t* d) { return DecodeUtf8<BadUnits::kReplacement>(units, n, d); });
}

std::string WideToUtf8(const WChar* text, size_t n) {
  std::string out;
  if (!text || n == 0) return out;
  CheckConvertibleLength(n);
  AppendUtf16AsUtf8(out, text, n);
  return out;
}

Tstr<WChar> Utf8ToWide(const char* text, size_t n) {
  Tstr<WChar> out;
  if (!text || n == 0) return out;
  CheckConvertibleLength(n);
  WChar* p = out.Lock(static_cast<int64_t>(n));
  out.Unlock(DecodeUtf8AsUtf16(text, n, p) - p);
  return out;
}

}  // namespace KBT
