// The UTF-8 conversions against ICU's substituting converters, on arbitrary
// bytes: read as UTF-8 (R's values), as UTF-8 carried one byte per UTF-16 unit
// (R's names and sources), as UTF-16 units and as Latin-1.
//
// Holds: every form gives exactly the units or bytes ICU gives, invalid
// input included, and writes no more than the room it promises to need; the
// Latin-1 reading of bad input gives what its reference built on ICU's
// macros gives.
#include <unicode/ustring.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "recordlib/tests/utf8_reference.h"
#include "recordlib/utf8_text.h"

namespace {

std::u16string IcuFromUtf8(const char* s, size_t n) {
  std::vector<UChar> buf(n + 1);
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(buf.data(), static_cast<int32_t>(buf.size()), &written, s,
                       static_cast<int32_t>(n), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) abort();
  return std::u16string(reinterpret_cast<const char16_t*>(buf.data()), written);
}

std::string IcuToUtf8(const char16_t* t, size_t n) {
  std::vector<char> buf(n * 3 + 1);
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(buf.data(), static_cast<int32_t>(buf.size()), &written,
                     reinterpret_cast<const UChar*>(t), static_cast<int32_t>(n), 0xFFFD, nullptr,
                     &status);
  if (U_FAILURE(status)) abort();
  return std::string(buf.data(), written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  std::u16string units;
  KBT::AppendUtf8AsUtf16(units, bytes, size);
  if (units != IcuFromUtf8(bytes, size)) abort();
  std::u16string read;
  KBT::AppendUtf8AsUtf16<KBT::BadUnits::kLatin1>(read, bytes, size);
  if (read.size() > size) abort();
  if (read != Utf8Reference::Latin1ReadingFromUtf8(bytes, size)) abort();

  std::u16string wide(size / 2, u'\0');
  if (!wide.empty()) std::memcpy(&wide[0], data, wide.size() * 2);
  std::string utf8;
  KBT::AppendUtf16AsUtf8(utf8, wide.data(), wide.size());
  if (utf8.size() > KBT::MaxUtf8OfUtf16(wide.size())) abort();
  if (utf8 != IcuToUtf8(wide.data(), wide.size())) abort();
  std::string written;
  KBT::AppendUtf16AsUtf8<KBT::BadUnits::kLatin1>(written, wide.data(), wide.size());
  if (written.size() > KBT::MaxUtf8OfUtf16(wide.size())) abort();
  if (written != Utf8Reference::Latin1ReadingToUtf8(wide.data(), wide.size())) abort();

  std::string narrowed;
  for (char16_t u : wide) narrowed += static_cast<char>(u > 0xFF ? '?' : u);
  std::u16string carried;
  KBT::AppendUtf8UnitsAsUtf16(carried, wide.data(), wide.size());
  if (carried != IcuFromUtf8(narrowed.data(), narrowed.size())) abort();

  std::u16string widened(size, u'\0');
  for (size_t i = 0; i < size; ++i) widened[i] = data[i];
  std::string latin1;
  KBT::AppendLatin1AsUtf8(latin1, bytes, size);
  if (latin1 != IcuToUtf8(widened.data(), widened.size())) abort();
  return 0;
}
