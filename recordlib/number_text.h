// Numbers to text without the heap and without the process locale: the
// decimal text of an integer and the double text format of the library
// ("%.*f" with 6 decimals, trailing zeros and then a trailing point removed).
#pragma once

#include <cstddef>

namespace KBT {

// Room enough for any text below, the terminating NUL included.
constexpr size_t kNumberTextCapacity = 400;

// Writes the text and a NUL into buf (kNumberTextCapacity chars); returns its length.
size_t FormatIntText(char* buf, long long v);
size_t FormatDoubleText(char* buf, double v);

}  // namespace KBT
