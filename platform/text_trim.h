// Trimming in place, as the plug-in calls it.
//
// `set` is a NUL-terminated list of the units to remove; null means white
// space as IsWSpace classifies it. The text keeps its address: trimming the
// front moves the remaining units down.
#pragma once

#include <cstring>

#include "recordlib/tstr.h"
#include "recordlib/wide_text.h"

namespace KBT {

namespace trim_detail {
template <typename T>
bool InSet(T c, const T* set) {
  if (!set) return IsWSpace(static_cast<WChar>(static_cast<std::make_unsigned_t<T>>(c)));
  for (; *set; ++set)
    if (*set == c) return true;
  return false;
}
}  // namespace trim_detail

// Removes the set's units from the end. Returns `text`.
template <typename T>
T* TrimRight(T* text, const T* set = nullptr) {
  if (!text) return text;
  size_t n = WLen(text);
  while (n > 0 && trim_detail::InSet(text[n - 1], set)) --n;
  text[n] = 0;
  return text;
}

// Removes the set's units from both ends. Returns `text`.
template <typename T>
T* Trim(T* text, const T* set = nullptr) {
  if (!text) return text;
  TrimRight(text, set);
  size_t start = 0;
  while (text[start] && trim_detail::InSet(text[start], set)) ++start;
  if (start) std::memmove(text, text + start, (WLen(text + start) + 1) * sizeof(T));
  return text;
}

// The same on a string; returns it.
template <typename T>
Tstr<T>& Trim(Tstr<T>& s, const T* set) {
  size_t len = s.Length();
  const T* c = s.c_str();
  size_t start = 0;
  while (start < len && trim_detail::InSet(c[start], set)) ++start;
  size_t end = len;
  while (end > start && trim_detail::InSet(c[end - 1], set)) --end;
  if (start != 0 || end != len) s = Tstr<T>(c + start, end - start);
  return s;
}

}  // namespace KBT
