// String buffers: a fixed character buffer that fills before any allocation,
// then moves into a string; and giving a string a buffer of its own.
//
// The maximum length guards a string that grows without bound from outside
// input: a string longer than it throws Error "Text is longer than @1
// characters" (the callers pass 2147483647).
#pragma once

#include <cstdint>

#include "recordlib/error.h"
#include "recordlib/tstr.h"

namespace KBT {

// Throws the error of a text longer than maxLength when `length` (counted in
// 64 bits, so that nothing past 2^31 wraps) exceeds it.
inline void ValidateOutLength(uint64_t length, uint32_t maxLength) {
  if (length > maxLength) {
    Tstr<WChar> limit(static_cast<long long>(maxLength));
    throw Error(MSG_NoXL("Text is longer than @1 characters", limit.c_str()));
  }
}

template <typename T>
void ValidateOutBuffer(const Tstr<T>& s, uint32_t maxLength) {
  ValidateOutLength(static_cast<uint64_t>(s.Length()), maxLength);
}

// Appends the `count` buffered characters to `s` and sets `count` to 0
// (count may be any integer type the caller keeps it in).
template <typename T, typename Count>
void FlushAndValidateOutBuffer(Tstr<T>& s, const T* buffer, uint32_t capacity, Count& count,
                               uint32_t maxLength) {
  uint32_t n = count <= 0 ? 0 : static_cast<uint32_t>(count);
  if (n > capacity) n = capacity;
  count = 0;
  if (n) s.Append(buffer, n);
  ValidateOutBuffer(s, maxLength);
}

// Gives `s` an unshared buffer with room for n characters and the NUL, keeping its text.
template <typename T>
void AllocBuffer(Tstr<T>& s, size_t n) {
  if (n == 0 && s.IsEmpty()) return;
  s.Reserve(n == 0 ? s.Length() : n);
}

}  // namespace KBT
