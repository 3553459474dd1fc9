/*
 * Turns UTF-16 names into forms R accepts, one 16-bit unit at a time and without shared state. The
 * two field functions use the same character set, but one repairs a name and the other refuses it.
 * The input literal is built from RInputName's result, so comparing those results compares the
 * strings R will hold.
 */
#include "plugin/r_names.h"

#include <cstdio>
#include <string>

namespace KBT {

namespace {

bool IsAsciiLetter(WChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsAsciiDigit(WChar c) {
  return c >= u'0' && c <= u'9';
}

bool IsNameCharacter(WChar c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == u'_' || c == u'.';
}

// A letter first, or "." with a second character that is not a digit.
template <typename Text>
bool HasLegalStart(const Text& s, size_t n) {
  if (n == 0) return false;
  if (IsAsciiLetter(static_cast<WChar>(static_cast<unsigned char>(s[0])))) return true;
  return s[0] == '.' && n >= 2 &&
         !IsAsciiDigit(static_cast<WChar>(static_cast<unsigned char>(s[1])));
}

void AppendEscape(std::string& out, uint32_t cp) {
  char buf[16];
  // Zero padding to four digits keeps a hex digit that follows in the name from being read as part
  // of the escape.
  if (cp > 0xFFFF)
    std::snprintf(buf, sizeof buf, "\\U{%06x}", static_cast<unsigned>(cp));
  else
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  out += buf;
}

}  // namespace

Tstr<char> RFieldName(const Tstr<WChar>& name) {
  std::string out;
  for (size_t i = 0; i < name.Length(); ++i) {
    const WChar c = name[i];
    out += IsNameCharacter(c) ? static_cast<char>(c) : '.';
  }
  // Tested after the replacement: "2nd" gives "X2nd", ".5" gives "X.5" and an empty name gives
  // "X".
  if (!HasLegalStart(out, out.size())) out.insert(0, "X");
  return Tstr<char>(out.c_str(), out.size());
}

bool IsValidVorlentFieldName(const Tstr<WChar>& name) {
  const WChar* c = name.c_str();
  const size_t n = name.Length();
  for (size_t i = 0; i < n; ++i)
    if (!IsNameCharacter(c[i])) return false;
  // An empty name passes the loop above, so it is refused here before c[0] is judged.
  if (n == 0) return false;
  if (IsAsciiLetter(c[0])) return true;
  return c[0] == u'.' && n >= 2 && !IsAsciiDigit(c[1]);
}

Tstr<char> RInputNameLiteral(const Tstr<WChar>& name) {
  // The literal spells out the R string exactly: blanks, double quotes and
  // unpaired surrogates were mapped there already.
  const Tstr<WChar> rName = RInputName(name);
  std::string out;
  const WChar* c = rName.c_str();
  const size_t n = rName.Length();
  for (size_t i = 0; i < n; ++i) {
    const WChar u = c[i];
    if (u == u'\'') {
      out += "\\'";
    } else if (u >= 0x21 && u < 0x7F && u != u'\\' && u != u'*' && u != u'?' && u != u'[' &&
               u != u']') {
      out += static_cast<char>(u);
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      // RInputName leaves only whole pairs, so the next unit is a low half: D83D DE00 gives
      // 0x10000 + 0xF400 + 0x200 = 0x1F600.
      AppendEscape(out, 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) +
                            (static_cast<uint32_t>(c[i + 1]) - 0xDC00));
      ++i;
    } else {
      AppendEscape(out, u);
    }
  }
  return Tstr<char>(out.c_str(), out.size());
}

Tstr<WChar> RInputName(const Tstr<WChar>& name) {
  std::u16string out;
  const WChar* c = name.c_str();
  const size_t n = name.Length();
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const WChar u = c[i];
    // Different names can meet here: "a b" and "a_b" both give "a_b".
    if (u == u' ' || u == u'"') {
      out += u'_';
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && c[i + 1] >= 0xDC00 &&
               c[i + 1] <= 0xDFFF) {
      out += u;
      out += c[++i];
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Reached by a low half on its own, or a high half with no low half after it, including at
      // the name's end.
      out += static_cast<WChar>(0xFFFD);
    } else {
      out += u;
    }
  }
  return Tstr<WChar>(out.data(), out.size());
}

}  // namespace KBT
