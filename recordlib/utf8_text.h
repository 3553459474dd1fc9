// UTF-8 forms of text: UTF-16 and Latin-1 text to UTF-8, UTF-8 to UTF-16.
//
// Invalid input is what `BadUnits` says it becomes: U+FFFD unless the caller
// asks for the Latin-1 reading. Well-formed UTF-8 has no overlong forms, no
// surrogates and nothing above U+10FFFF; characters beyond the BMP are
// surrogate pairs in UTF-16. NULs are text like any other unit.
//
// The Append forms write behind what `out` holds and allocate only when `out`
// lacks room, so a caller that keeps its buffer between values allocates
// nothing per value. Runs of ASCII are copied eight units at a time.
#pragma once

#include <cstddef>
#include <string>

#include "recordlib/tstr.h"

namespace KBT {

// What input without a form in the other encoding becomes.
enum class BadUnits {
  // U+FFFD (its UTF-8 bytes EF BF BD): one for an unpaired surrogate, and one
  // for every maximal part of a UTF-8 sequence that cannot be completed (a
  // stray continuation byte, a lead byte without its continuation bytes, an
  // overlong form, a surrogate, a code point above U+10FFFF).
  kReplacement,
  // The Latin-1 reading: every byte that does not start or continue a
  // well-formed UTF-8 sequence is the unit of its value, so that no byte is
  // lost; an unpaired surrogate, which has no Latin-1 form, is '?'.
  kLatin1,
};

// Each form that meets bad input takes its BadUnits as a template argument,
// kReplacement unless given: AppendUtf16AsUtf8<BadUnits::kLatin1>(out, t, n).
template <BadUnits kBad = BadUnits::kReplacement>
void AppendUtf16AsUtf8(std::string& out, const WChar* text, size_t n);
// Latin-1: each byte is the code point of its value.
void AppendLatin1AsUtf8(std::string& out, const char* text, size_t n);
template <BadUnits kBad = BadUnits::kReplacement>
void AppendUtf8AsUtf16(std::u16string& out, const char* text, size_t n);
// UTF-8 bytes carried one per UTF-16 unit (R sends names and sources so):
// each unit is narrowed to Latin-1 (a unit above 0xFF is '?'), then decoded
// as AppendUtf8AsUtf16 decodes with BadUnits::kReplacement.
void AppendUtf8UnitsAsUtf16(std::u16string& out, const WChar* units, size_t n);

// The same into room the caller gives (at least MaxUtf8OfUtf16(n) bytes, or
// n units for the decoders); each returns the end of what it wrote.
template <BadUnits kBad = BadUnits::kReplacement>
char* EncodeUtf16AsUtf8(const WChar* text, size_t n, char* room);
template <BadUnits kBad = BadUnits::kReplacement>
WChar* DecodeUtf8AsUtf16(const char* text, size_t n, WChar* room);

// The most bytes the UTF-8 of n UTF-16 units can take, and of n Latin-1 bytes.
constexpr size_t MaxUtf8OfUtf16(size_t n) {
  return 3 * n;
}
constexpr size_t MaxUtf8OfLatin1(size_t n) {
  return 2 * n;
}

// Whole-text forms, for file paths handed to the system and for text printed
// to a terminal. A text longer than 2147483647 units throws Error "Text is
// longer than 2147483647 characters". Utf8ToWide's result follows the text
// type's rule: a text whose last unit is NUL ends at its first NUL.
std::string WideToUtf8(const WChar* text, size_t n);
inline std::string WideToUtf8(const Tstr<WChar>& text) {
  return WideToUtf8(text.c_str(), text.Length());
}
Tstr<WChar> Utf8ToWide(const char* text, size_t n);

}  // namespace KBT
