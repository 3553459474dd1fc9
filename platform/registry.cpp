/*
 * Answers registry-style reads from a table that maps a key and value name to an environment
 * variable. Open normalises and keeps the key and records whether the table has it; GetDword needs
 * that Open to have succeeded, then finds the row and parses the variable's text. The environment
 * is read at each GetDword, so a change shows without another Open.
 */
#include "platform/registry.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/glot.h"
#include "platform/text_trim.h"
#include "recordlib/wide_text.h"

namespace KBT {

namespace {

bool IsSeparator(WChar c) {
  return c == u'\\' || c == u'/';
}

// Case-insensitive comparison that takes '/' and '\' as the same separator.
bool SameKey(const Tstr<WChar>& a, const WChar* b) {
  size_t n = WLen(b);
  if (a.Length() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    WChar x = a[i], y = b[i];
    if (IsSeparator(x) && IsSeparator(y)) continue;
    if (FoldCase(x) != FoldCase(y)) return false;
  }
  return true;
}

struct KnownValue {
  const WChar* key;
  const WChar* name;
  const char* environment;
};
const KnownValue kKnownValues[] = {
    {u"SOFTWARE\\Wow6432Node\\KBT\\FileUnbuffered", u"UseBasicIO", "VORLENT_USE_BASIC_IO"},
};

}  // namespace

Tstr<WChar> NormalizeRegistryKey(const Tstr<WChar>& key) {
  Tstr<WChar> k = key;
  Trim(k, u"\\/ \n\t\"'");
  // Leading separators are gone with the trim; find the first two parts.
  const WChar* c = k.c_str();
  size_t len = k.Length();
  size_t i = 0;
  while (i < len && !IsSeparator(c[i])) ++i;
  size_t firstEnd = i;
  while (i < len && IsSeparator(c[i])) ++i;
  size_t secondStart = i;
  while (i < len && !IsSeparator(c[i])) ++i;
  size_t secondEnd = i;
  // Whole parts are compared, so KBTX does not match. For "software/kbt/x" firstEnd is 8,
  // secondStart 9 and secondEnd 12; "/x" is appended with its slash as given.
  if (CompareNoCase(c, firstEnd, u"SOFTWARE", 8) == 0 &&
      CompareNoCase(c + secondStart, secondEnd - secondStart, u"KBT", 3) == 0) {
    Tstr<WChar> out(u"SOFTWARE\\Wow6432Node\\KBT");
    out.Append(c + secondEnd, len - secondEnd);
    return out;
  }
  return k;
}

bool RegistryReader::Open(const Tstr<WChar>& key) {
  key_ = NormalizeRegistryKey(key);
  // A failed Open also closes the key opened before.
  open_ = false;
  for (const KnownValue& v : kKnownValues)
    if (SameKey(key_, v.key)) open_ = true;
  return open_;
}

bool RegistryReader::GetDword(const WChar* name, uint32_t* value) const {
  if (!open_) throw TemplateError(Glot::s_pOneLang->XL("Registry Key not found: @1", key_.c_str()));
  for (const KnownValue& v : kKnownValues) {
    if (!SameKey(key_, v.key) || CompareNoCase(name, WLen(name), v.name, WLen(v.name)) != 0)
      continue;
    const char* text = std::getenv(v.environment);
    if (!text || !*text) return false;
    // Decimal, or hexadecimal after 0x; nothing else (no sign, blank or octal).
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    if (!*digits) return false;
    // strtoull would skip blanks, take a sign and stop quietly at a bad character, so the whole
    // text is checked first.
    for (const char* d = digits; *d; ++d)
      if (!(hex ? std::isxdigit(static_cast<unsigned char>(*d))
                : std::isdigit(static_cast<unsigned char>(*d))))
        return false;
    errno = 0;
    unsigned long long n = std::strtoull(digits, nullptr, hex ? 16 : 10);
    // errno catches numbers beyond 64 bits; the comparison catches those between 32 and 64 bits,
    // such as 99999999999.
    if (errno || n > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(n);
    return true;
  }
  return false;
}

}  // namespace KBT
