// Wide text helpers.
//
// Wide text throughout the system is UTF-16: record buffers, the record stream,
// the database file, layout XML on the wire and the engine's callback records
// all carry 16-bit code units. `WChar` is the one type used for such a unit.
//
// Every helper here is independent of the process locale (the host or R may
// set one): case folding, white-space classification and number parsing and
// printing behave the same whatever `setlocale` has done.
#pragma once

#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace KBT {

using WChar = char16_t;

// Length up to the first NUL; a null pointer has length 0.
size_t WLen(const WChar* s);
size_t WLen(const char* s);
// Length up to the first NUL but never past `max` units.
size_t WLenBounded(const WChar* s, size_t max);
size_t WLenBounded(const char* s, size_t max);

// The one case fold of the library: simple lower-case mapping of one UTF-16
// unit (surrogates unchanged). Name comparison and name hashing both use it.
WChar FoldCase(WChar c);
WChar ToUpperUnit(WChar c);

// Case-insensitive comparison of two counted texts: the units are compared
// folded over the shorter length; when equal there, the shorter orders first.
// Returns <0, 0 or >0.
int CompareNoCase(const WChar* a, size_t alen, const WChar* b, size_t blen);
// Hash consistent with CompareNoCase: equal names give equal hashes.
uint32_t HashNoCase(const WChar* s, size_t len);

// White space as the C runtime's iswspace classifies it, fixed here.
bool IsWSpace(WChar c);
bool IsDigitUnit(WChar c);
bool IsAlphaUnit(WChar c);  // ASCII and Latin-1 letters

// strtol/wcstol with a 32-bit long, as the design relies on: leading white
// space, an optional sign, decimal digits. The result clamps to the int32
// range and `*overflow` is set when it did. `*end` is past the last digit read,
// or `s` when no digits were found.
int32_t ParseLong32(const WChar* s, const WChar** end, bool* overflow);
int32_t ParseLong32(const char* s, const char** end, bool* overflow);
// strtoll: the same for 64 bits.
int64_t ParseLong64(const WChar* s, const WChar** end, bool* overflow);
int64_t ParseLong64(const char* s, const char** end, bool* overflow);
// strtod in the "C" locale: leading white space, sign, decimal or exponent
// form, "inf"/"infinity"/"nan". Overflow gives +-infinity with `*overflow`
// set; `*end` is `s` when nothing was parsed. `overflow` may be null.
double ParseDouble(const WChar* s, const WChar** end, bool* overflow);
double ParseDouble(const char* s, const char** end, bool* overflow);

// The "C" locale the parsers and printers here use, made once for the
// process; null when it could not be made (no memory left).
locale_t CLocale();

// printf("%.*f", decimals, v) in the "C" locale ("nan", "-nan", "inf" as glibc).
std::string FormatFixed(double v, int decimals);
// Decimal text of an integer.
std::string FormatInt(long long v);

}  // namespace KBT
