/*
 * Measures, classifies, compares and hashes text, and converts numbers to and from text, without
 * consulting the process locale. Comparison and hashing both run each unit through FoldCase. The
 * integer parsers are thin wrappers over one template, while both ParseDouble forms end in
 * ParseDoubleNarrow, the wide one after narrowing its text. The only state kept between calls is
 * the locale object CLocale makes on first use, though parsing a double also overwrites errno.
 */
#include "recordlib/wide_text.h"

#include <locale.h>
#include <unicode/uchar.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace KBT {

size_t WLen(const WChar* s) {
  if (!s) return 0;
  const WChar* p = s;
  while (*p) ++p;
  return static_cast<size_t>(p - s);
}

size_t WLen(const char* s) {
  return s ? std::strlen(s) : 0;
}

// The bound is tested before the unit is read, so a buffer of max units needs no terminating NUL.
size_t WLenBounded(const WChar* s, size_t max) {
  if (!s) return 0;
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

size_t WLenBounded(const char* s, size_t max) {
  return s ? strnlen(s, max) : 0;
}

WChar FoldCase(WChar c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<WChar>(c + 32) : c;
  // Half of a surrogate pair has no case mapping of its own, so characters beyond the BMP compare
  // and hash without folding.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  UChar32 folded = u_tolower(static_cast<UChar32>(c));
  // One unit must fold to one unit, so a mapping that does not fit 16 bits is dropped and the unit
  // kept.
  return folded <= 0xFFFF ? static_cast<WChar>(folded) : c;
}

WChar ToUpperUnit(WChar c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<WChar>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  UChar32 upper = u_toupper(static_cast<UChar32>(c));
  return upper <= 0xFFFF ? static_cast<WChar>(upper) : c;
}

int CompareNoCase(const WChar* a, size_t alen, const WChar* b, size_t blen) {
  size_t n = alen < blen ? alen : blen;
  for (size_t i = 0; i < n; ++i) {
    int d = static_cast<int>(FoldCase(a[i])) - static_cast<int>(FoldCase(b[i]));
    if (d != 0) return d;
  }
  if (alen == blen) return 0;
  return alen < blen ? -1 : 1;
}

uint32_t HashNoCase(const WChar* s, size_t len) {
  // FNV-1a over the folded units.
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < len; ++i) {
    WChar c = FoldCase(s[i]);
    // Low byte first, then high byte, so the hash does not depend on the machine's byte order: 'A'
    // and 'a' both enter as 0x61, 0x00.
    h = (h ^ (c & 0xFFu)) * 16777619u;
    h = (h ^ (c >> 8)) * 16777619u;
  }
  return h;
}

bool IsWSpace(WChar c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool IsDigitUnit(WChar c) {
  return c >= '0' && c <= '9';
}

bool IsAlphaUnit(WChar c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  // 0xD7 and 0xF7 are the multiplication and division signs, which sit among the Latin-1 letters.
  return c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7;
}

locale_t CLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

namespace {

// Leading white space of a number. Narrow text is parsed as strtol parses it
// in the "C" locale (and as the narrow ParseDouble does): ASCII white space
// only, so the Latin-1 bytes 0x85 and 0xA0 are not skipped.
inline bool IsLeadingSpace(char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}
inline bool IsLeadingSpace(WChar c) {
  return IsWSpace(c);
}

template <typename T, typename Int>
Int ParseInteger(const T* s, const T** end, bool* overflow) {
  if (overflow) *overflow = false;
  // Set before anything is skipped, so " -x" returns 0 with *end at the space, not after the sign.
  if (end) *end = s;
  if (!s) return 0;
  const T* p = s;
  while (IsLeadingSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (!(*p >= '0' && *p <= '9')) return 0;
  using U = std::make_unsigned_t<Int>;
  // Largest magnitude allowed; the negative side reaches one further, 2147483648 for int32_t,
  // which only the unsigned type can hold.
  const U limit =
      negative ? U(std::numeric_limits<Int>::max()) + 1 : U(std::numeric_limits<Int>::max());
  U value = 0;
  bool clamped = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    // Tested before multiplying, so value never wraps. For int32_t, after 214748364 a digit 7
    // passes (2147483640 / 10 = 214748364), but 8 clamps (2147483639 / 10 = 214748363). The loop
    // still reads the remaining digits so that *end lands past the whole number.
    if (!clamped && (value > (limit - digit) / 10)) clamped = true;
    if (!clamped) value = value * 10 + digit;
  }
  if (end) *end = p;
  if (clamped) {
    if (overflow) *overflow = true;
    return negative ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
  }
  // The minimum is returned by name because its magnitude does not fit Int and could not be
  // negated there.
  if (negative) return value == limit ? std::numeric_limits<Int>::min() : -static_cast<Int>(value);
  return static_cast<Int>(value);
}

double ParseDoubleNarrow(const char* s, size_t* consumed, bool* overflow) {
  if (overflow) *overflow = false;
  char* stop = nullptr;
  // strtod_l leaves errno alone on success, so an old ERANGE would otherwise be taken for this
  // call's.
  errno = 0;
  double v = strtod_l(s, &stop, CLocale());
  // ERANGE can also mean underflow, and a written "inf" is infinite without ERANGE; only both
  // together are an overflow.
  if (errno == ERANGE && std::isinf(v) && overflow) *overflow = true;
  *consumed = static_cast<size_t>(stop - s);
  return v;
}

}  // namespace

int32_t ParseLong32(const WChar* s, const WChar** end, bool* overflow) {
  return ParseInteger<WChar, int32_t>(s, end, overflow);
}
int32_t ParseLong32(const char* s, const char** end, bool* overflow) {
  return ParseInteger<char, int32_t>(s, end, overflow);
}
int64_t ParseLong64(const WChar* s, const WChar** end, bool* overflow) {
  return ParseInteger<WChar, int64_t>(s, end, overflow);
}
int64_t ParseLong64(const char* s, const char** end, bool* overflow) {
  return ParseInteger<char, int64_t>(s, end, overflow);
}

double ParseDouble(const char* s, const char** end, bool* overflow) {
  if (!s) {
    if (end) *end = s;
    if (overflow) *overflow = false;
    return 0.0;
  }
  size_t consumed = 0;
  double v = ParseDoubleNarrow(s, &consumed, overflow);
  if (end) *end = s + consumed;
  return v;
}

double ParseDouble(const WChar* s, const WChar** end, bool* overflow) {
  if (!s) {
    if (end) *end = s;
    if (overflow) *overflow = false;
    return 0.0;
  }
  // A number is ASCII: narrow the leading ASCII run (white space included) and
  // parse that. The run stops at the first unit that cannot belong to a number.
  std::string narrow;
  for (const WChar* p = s; *p; ++p) {
    WChar c = *p;
    if (IsWSpace(c)) {
      // Each unit yields exactly one char, even a wide space such as U+3000, so the count of chars
      // consumed is also the offset into s.
      narrow.push_back(c < 0x80 ? static_cast<char>(c) : ' ');
    } else if (c < 0x80) {
      narrow.push_back(static_cast<char>(c));
    } else {
      break;
    }
  }
  size_t consumed = 0;
  double v = ParseDoubleNarrow(narrow.c_str(), &consumed, overflow);
  if (end) *end = s + consumed;
  return v;
}

std::string FormatFixed(double v, int decimals) {
  // As in printf, a negative precision counts as not given, which means 6.
  if (decimals < 0) decimals = 6;
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The largest double has 309 digits before the point; with sign and point that is 311, so 330
  // plus the decimals always suffices.
  std::string out(static_cast<size_t>(decimals) + 330, '\0');
  auto res =
      std::to_chars(out.data(), out.data() + out.size(), v, std::chars_format::fixed, decimals);
  out.resize(static_cast<size_t>(res.ptr - out.data()));
  return out;
}

std::string FormatInt(long long v) {
  // The longest value, -9223372036854775808, takes 20 chars; to_chars writes no NUL, so the string
  // is built from the end pointer.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

}  // namespace KBT
