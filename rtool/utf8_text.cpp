#include "rtool/utf8_text.h"

#include <unicode/ustring.h>

#include <cstdint>
#include <vector>

#include "platform/out_buffer.h"

namespace KBT {

namespace {

// ICU counts in int32: a longer text would wrap to a negative length, which
// ICU refuses, and the text would come back empty without a word.
void CheckConvertibleLength(size_t n) {
  ValidateOutLength(static_cast<uint64_t>(n), static_cast<uint32_t>(INT32_MAX));
}

}  // namespace

std::string WideToUtf8(const WChar* text, size_t n) {
  std::string out;
  if (!text || n == 0) return out;
  CheckConvertibleLength(n);
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  const UChar* src = reinterpret_cast<const UChar*>(text);
  u_strToUTF8WithSub(nullptr, 0, &needed, src, static_cast<int32_t>(n), 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return out;
  out.resize(static_cast<size_t>(needed));
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(&out[0], needed, &needed, src, static_cast<int32_t>(n), 0xFFFD, nullptr,
                     &status);
  if (U_FAILURE(status)) out.clear();
  return out;
}

Tstr<WChar> Utf8ToWide(const char* text, size_t n) {
  Tstr<WChar> out;
  if (!text || n == 0) return out;
  CheckConvertibleLength(n);
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strFromUTF8WithSub(nullptr, 0, &needed, text, static_cast<int32_t>(n), 0xFFFD, nullptr,
                       &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return out;
  std::vector<UChar> buf(static_cast<size_t>(needed) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(buf.data(), needed + 1, &needed, text, static_cast<int32_t>(n), 0xFFFD,
                       nullptr, &status);
  if (U_FAILURE(status)) return out;
  // Counted copy: a NUL inside the text stays part of it up to the Tstr's own rules.
  WChar* p = out.Lock(needed);
  for (int32_t i = 0; i < needed; ++i) p[i] = static_cast<WChar>(buf[static_cast<size_t>(i)]);
  out.Unlock(needed);
  return out;
}

}  // namespace KBT
