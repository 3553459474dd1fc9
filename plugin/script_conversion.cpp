// The user's script as the bytes R reads, and the small text tools used on it.
#include <cstdio>
#include <string>

#include "platform/glot.h"
#include "platform/out_buffer.h"
#include "plugin/r_interface.h"
#include "recordlib/wide_text.h"

namespace KBT {

namespace {
constexpr uint32_t kMaxScriptLength = 2147483647u;
constexpr uint32_t kOutBufferSize = 256;
}  // namespace

// R reads the script in its session's encoding, which is UTF-8 here: a
// Latin-1 character goes as its two UTF-8 bytes, anywhere in the script; a
// character beyond Latin-1 can be carried only inside a string constant, as
// R's \u escape.
Tstr<char> RInterface::ConvertScriptToAscii(const Tstr<WChar>& script) {
  Tstr<char> out;
  char buffer[kOutBufferSize];
  uint32_t count = 0;
  auto put = [&](char c) {
    if (count == kOutBufferSize)
      FlushAndValidateOutBuffer(out, buffer, kOutBufferSize, count, kMaxScriptLength);
    buffer[count++] = c;
  };
  bool inSingle = false;
  bool inDouble = false;
  const WChar* s = script.c_str();
  const size_t n = script.Length();
  for (size_t i = 0; i < n; ++i) {
    const WChar c = s[i];
    const bool escaped = i > 0 && s[i - 1] == u'\\';
    if (c == u'\'' && !inDouble) {
      if (!inSingle)
        inSingle = true;
      else if (!escaped)
        inSingle = false;
    } else if (c == u'"' && !inSingle) {
      if (!inDouble)
        inDouble = true;
      else if (!escaped)
        inDouble = false;
    }
    if (c >= 256) {
      if (!inSingle && !inDouble)
        throw Error(Glot::s_pOneLang->XL(
            "Vorlent R Integration does not support unicode characters outside of string "
            "constants."));
      char hex[16];
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
      for (const char* h = hex; *h; ++h) put(*h);
      continue;
    }
    if (c >= 0x80) {
      put(static_cast<char>(0xC0 | (c >> 6)));
      put(static_cast<char>(0x80 | (c & 0x3F)));
      continue;
    }
    put(static_cast<char>(c));
  }
  FlushAndValidateOutBuffer(out, buffer, kOutBufferSize, count, kMaxScriptLength);
  return out;
}

Tstr<char> ReplaceAll(const Tstr<char>& text, const char* find, const char* replacement) {
  if (text.IsEmpty() || !find || !*find) return text;
  const std::string haystack(text.c_str(), text.Length());
  const std::string needle(find);
  const std::string with(replacement ? replacement : "");
  std::string out;
  size_t from = 0;
  for (;;) {
    const size_t at = haystack.find(needle, from);
    if (at == std::string::npos) break;
    out.append(haystack, from, at - from);
    out += with;
    from = at + needle.size();
  }
  if (from == 0) return text;
  out.append(haystack, from, std::string::npos);
  return Tstr<char>(out.c_str(), out.size());
}

int CompareIgnoringSpaces(const WChar* a, const WChar* b) {
  if (!a) a = u"";
  if (!b) b = u"";
  bool inQuotes = false;
  for (;;) {
    if (!inQuotes) {
      while (*a && IsWSpace(*a)) ++a;
      while (*b && IsWSpace(*b)) ++b;
    }
    if (!*a || !*b) return 0;
    if (*a != *b) return static_cast<int>(*a) - static_cast<int>(*b);
    if (*a == u'"') inQuotes = !inQuotes;
    ++a;
    ++b;
  }
}

}  // namespace KBT
