/*
 * Expands a message template in a single left-to-right pass; the wide and narrow forms gather
 * their arguments into an array and share one template function. A null template gives empty text.
 */
#include "recordlib/message.h"

namespace KBT {

namespace {

template <typename T>
Tstr<WChar> Fill(const T* message, const WChar* const args[4]) {
  Tstr<WChar> out;
  if (!message) return out;
  auto unit = [](T c) { return static_cast<WChar>(static_cast<std::make_unsigned_t<T>>(c)); };
  static const char kMissing[] = "<Missing Argument Text ";
  for (const T* p = message; *p; ++p) {
    if (*p != '@') {
      out += unit(*p);
      continue;
    }
    T next = p[1];
    if (next >= '1' && next <= '9') {
      int d = next - '0';
      if (d <= 4 && args[d - 1]) {
        out.Append(args[d - 1], WLen(args[d - 1]));
      } else {
        for (const char* m = kMissing; *m; ++m) out += static_cast<WChar>(*m);
        out += static_cast<WChar>(next);
        out += u'>';
      }
      // Steps over the digit; the loop's own increment steps over the "@". Just one digit is
      // taken, so "@12" is argument 1 followed by "2". A final "@" sees the NUL as next and is
      // kept.
      ++p;
    } else if (next == '@') {
      out += u'@';
      ++p;
    } else {
      out += u'@';
    }
  }
  return out;
}

}  // namespace

Tstr<WChar> MSG_NoXL(const WChar* message, const WChar* a1, const WChar* a2, const WChar* a3,
                     const WChar* a4) {
  const WChar* args[4] = {a1, a2, a3, a4};
  return Fill(message, args);
}

Tstr<WChar> MSG_NoXL(const char* message, const WChar* a1, const WChar* a2, const WChar* a3,
                     const WChar* a4) {
  const WChar* args[4] = {a1, a2, a3, a4};
  return Fill(message, args);
}

}  // namespace KBT
