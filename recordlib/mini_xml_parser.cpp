/*
 * Searches XML text by plain scanning and turns the ranges it finds into values. FindXmlTag does
 * the locating: it finds an opening bracket with the wanted name, then counts same-named start and
 * closing tags until the element ends; the other searches call it with a different start or an
 * added filter. The value readers build on that: a search fills a TagInfo, FindAttribute has its
 * attributes split on first use, and the raw range is copied, unescaped and, for numbers, parsed.
 */
#include "recordlib/mini_xml_parser.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <limits>
#include <string>

#include "recordlib/error.h"
#include "recordlib/message.h"

namespace KBT {

namespace {

using Text = Tstr<WChar>;
using TagInfo = MiniXmlParser::TagInfo;

// Characters that continue an element name, for start and closing tags alike,
// so that a search for Field neither takes <Field-x> nor </Field.x> as Field.
bool IsNameUnit(WChar c) {
  // ASCII is tested by range and other units through ICU, one 16-bit unit at a time, so half of a
  // surrogate pair ends a name. A colon ends it too: a search for a also takes <a:b>.
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  }
  return u_isalnum(static_cast<UChar32>(c)) != 0;
}

// White space between attributes: carriage return is not part of it.
bool IsAttributeSpace(WChar c) {
  return c == '\t' || c == '\n' || c == ' ';
}

// The classic "C" isspace set, used to trim element content.
bool IsContentSpace(WChar c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool StartsWith(const WChar* p, const WChar* pattern, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != pattern[i]) return false;  // also stops at the text's NUL
  }
  return true;
}

// First occurrence of pattern starting at or after from and before limit (null:
// no limit), never reading past the text's NUL. The limit is tested before a
// character is read, so a view need not be followed by a NUL.
const WChar* FindText(const WChar* from, const WChar* limit, const std::u16string& pattern) {
  for (const WChar* p = from; (!limit || p < limit) && *p; ++p) {
    if (*p == pattern[0] && StartsWith(p, pattern.data(), pattern.size())) return p;
  }
  return nullptr;
}

// From `from`, the ">" that ends a start tag, stepping over quoted runs; null
// when the text ends first.
const WChar* FindStartTagEnd(const WChar* from, const WChar* limit) {
  const WChar* p = from;
  while ((!limit || p < limit) && *p) {
    if (*p == '>') return p;
    if (*p == '"' || *p == '\'') {
      // Inside quotes a ">" is plain text: in <a t="x>y"> the second one ends the tag. The skip
      // stops on the closing quote and the ++p below steps over it; otherwise that quote would
      // open a new run.
      WChar quote = *p++;
      while ((!limit || p < limit) && *p && *p != quote) ++p;
      if ((limit && p >= limit) || !*p) return nullptr;
    }
    ++p;
  }
  return nullptr;
}

Text NameText(const std::u16string& name) {
  return Text(name.c_str(), name.size());
}

[[noreturn]] void Fail(const char* message, const Text& a1) {
  throw Error(MSG_NoXL(message, a1.c_str()));
}

// The end of the start tag at `from`, or the not-formatted error.
const WChar* StartTagEndOrThrow(const WChar* from, const std::u16string& name) {
  const WChar* gt = FindStartTagEnd(from, nullptr);
  if (!gt) Fail("XmlParse Error: the element @1 is not properly formatted.", NameText(name));
  return gt;
}

// strtol/_wcstoi64 with base 0 (0x hexadecimal, leading 0 octal, else
// decimal), clamping to the range of Int as the C runtime does.
template <typename Int>
Int ParseIntegerBase0(const WChar* s) {
  if (!s) return 0;
  const WChar* p = s;
  while (IsWSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  auto digitValue = [](WChar c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
  };
  int base = 10;
  if (p[0] == '0') {
    // The prefix counts only when a hexadecimal digit follows. "0x1F" gives 31; "0xg" falls to
    // octal, reads the 0 and stops at the x, giving 0; "010" gives 8 and "08" gives 0.
    if ((p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) {
      base = 16;
      p += 2;
    } else {
      base = 8;
    }
  }
  using U = std::make_unsigned_t<Int>;
  // Largest magnitude allowed: for 32 bits 2147483647, or 2147483648 after a minus sign, which the
  // signed type could not hold.
  const U limit =
      negative ? U(std::numeric_limits<Int>::max()) + 1 : U(std::numeric_limits<Int>::max());
  U value = 0;
  bool clamped = false;
  for (; digitValue(*p) < base; ++p) {
    U d = static_cast<U>(digitValue(*p));
    // Tested before multiplying, since the product itself could wrap. With limit 2147483647 and
    // value 214748364, a next digit 7 compares against 214748364 and passes, while 8 compares
    // against 214748363 and clamps. From then on the loop just consumes digits.
    if (!clamped && (value > (limit - d) / static_cast<U>(base))) clamped = true;
    if (!clamped) value = value * static_cast<U>(base) + d;
  }
  if (clamped) return negative ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
  // The smallest value has no positive counterpart in Int, so it is returned directly; negating it
  // would overflow.
  if (negative) return value == limit ? std::numeric_limits<Int>::min() : -static_cast<Int>(value);
  return static_cast<Int>(value);
}

template <typename T>
Tstr<T> EscapeFive(const Tstr<T>& text) {
  const T* s = text.c_str();
  size_t n = text.Length();
  size_t i = 0;
  while (i < n && s[i] != '&' && s[i] != '"' && s[i] != '>' && s[i] != '<' && s[i] != '\'') ++i;
  if (i == n) return text;
  Tstr<T> out;
  out.Reserve(n + 16);
  out.Append(s, i);
  // One pass over the input, so the "&" of an inserted entity is not escaped again. An entity
  // already in the input is: "&lt;" becomes "&amp;lt;".
  for (; i < n; ++i) {
    const char* entity = nullptr;
    switch (s[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      default:
        out += s[i];
        continue;
    }
    for (const char* e = entity; *e; ++e) out += static_cast<T>(*e);
  }
  return out;
}

const TagInfo::Attribute* FindAttribute(const TagInfo& tag, const WChar* attributeName) {
  tag.InitAttributes();
  size_t n = WLen(attributeName);
  for (const TagInfo::Attribute& a : tag.attributes) {
    // Lengths are compared first, so val does not match value. Case counts, and of duplicate names
    // the first wins. The pointer returned leads into the tag's own cache and is good only until
    // that cache is rebuilt.
    if (static_cast<size_t>(a.nameEnd - a.nameBegin) == n &&
        StartsWith(a.nameBegin, attributeName, n))
      return &a;
  }
  return nullptr;
}

Text AttributeValue(const TagInfo::Attribute& a) {
  Text raw(a.valueBegin, static_cast<size_t>(a.valueEnd - a.valueBegin));
  if (raw.IsEmpty()) return raw;
  return MiniXmlParser::UnescapeAttribute(raw, false);
}

}  // namespace

// ---------------------------------------------------------------------------
// TagInfo

MiniXmlParser::TagInfo::TagInfo(const Tstr<WChar>& text) : xml(text) {
  begin = xml.c_str();
  end = begin + xml.Length();
}

MiniXmlParser::TagInfo::TagInfo(const WChar* text, const WChar* endOfView) {
  begin = text;
  end = endOfView ? endOfView : (text ? text + WLen(text) : nullptr);
}

void MiniXmlParser::TagInfo::InitAttributes() const {
  if (attributesParsed) return;
  // A call that threw may have left entries behind with the flag unset; the next call starts over
  // from none.
  attributes.clear();
  if (!begin) {
    attributesParsed = true;
    return;
  }
  const WChar* stop = end ? end : begin + WLen(begin);
  // Skip the "<" and the name's first character, without passing the NUL.
  const WChar* p = begin;
  for (int i = 0; i < 2 && p < stop && *p; ++i) ++p;
  auto ended = [stop](const WChar* q) { return q >= stop || !*q; };
  while (!ended(p) && *p != '/' && *p != '>') {
    // A name starts only right after white space, which also carries the loop over the rest of the
    // element name: in <Field size="3"> it passes "ield" and the space and starts at the s. Values
    // are consumed further down, so a "/" or ">" inside quotes does not end the loop.
    if (p == begin || IsAttributeSpace(*p) || !IsAttributeSpace(p[-1])) {
      ++p;
      continue;
    }
    Attribute a;
    a.nameBegin = p;
    while (!ended(p) && !IsAttributeSpace(*p) && *p != '=') ++p;
    if (ended(p)) {
      Fail("Bad XML in reading the name of an attribute: @1",
           Text(a.nameBegin, static_cast<size_t>(stop - a.nameBegin)));
    }
    a.nameEnd = p;
    Text name(a.nameBegin, static_cast<size_t>(a.nameEnd - a.nameBegin));
    while (!ended(p) && *p != '"' && *p != '\'') ++p;
    if (ended(p)) Fail("Bad XML seeking the starting quote for the value of attribute @1", name);
    WChar quote = *p++;
    a.valueBegin = p;
    while (!ended(p) && *p != quote) ++p;
    if (ended(p)) {
      Text q(&quote, 1);
      throw Error(MSG_NoXL("Bad XML seeking the ending quote (@1) for the value of attribute @2",
                           q.c_str(), name.c_str()));
    }
    a.valueEnd = p;
    attributes.push_back(a);
    ++p;
  }
  attributesParsed = true;
}

// ---------------------------------------------------------------------------
// Searches

bool MiniXmlParser::FindXmlTag(const TagInfo& parent, TagInfo& out, const WChar* name, bool) {
  // Both bounds are read before out is written, so parent and out may be the same object. An empty
  // parent returns false with out untouched.
  const WChar* const pbegin = parent.begin;
  if (!pbegin || !*pbegin) return false;
  const WChar* const pend = parent.end ? parent.end : pbegin + WLen(pbegin);
  // out may still carry the attributes of an earlier element, as in FindNextXmlTag; clearing the
  // flag forces a new split.
  out.attributesParsed = false;
  out.begin = pbegin;

  std::u16string elementName = name ? std::u16string(name) : std::u16string();
  std::u16string search = u"<" + elementName;
  // A named search starts at the parent's own bracket, so a parent of that name finds itself.
  // Without a name the first character is skipped, or the parent would be its own first child.
  const WChar* start = name ? pbegin : pbegin + 1;
  const WChar* at = nullptr;
  const WChar* afterName = nullptr;
  for (;;) {
    at = FindText(start, nullptr, search);
    if (!at) {
      out.begin = nullptr;
      return false;
    }
    afterName = at + search.size();
    // The search is not bounded by the parent, so a hit whose name reaches the parent's end, or
    // lies beyond it, is turned down here. out.begin is then set to that hit, so callers must go
    // by the return value.
    if (!(afterName < pend)) {
      out.begin = at;
      return false;
    }
    if (name) {
      if (IsNameUnit(*afterName)) {
        start = afterName;  // a longer name
        continue;
      }
    } else {
      while (IsNameUnit(*afterName)) ++afterName;
      elementName.assign(at + 1, afterName);
    }
    break;
  }
  out.begin = at;
  out.end = afterName;

  const WChar* startTagEnd = StartTagEndOrThrow(afterName, elementName);
  out.end = startTagEnd;
  // A "/" directly before the ">" means no content and no closing tag. In <a b="x/"> a quote
  // stands there, so it counts as a start tag.
  if (startTagEnd[-1] == '/') {
    out.end = startTagEnd + 1;
  } else {
    // Match the closing tag, counting same-name elements opened in between.
    // Iterative, so that nesting depth costs no stack.
    const std::u16string open = u"<" + elementName;
    const std::u16string close = u"</" + elementName;
    const Text requested = name ? Text(name) : NameText(elementName);
    const WChar* pos = startTagEnd + 1;
    const WChar* nextClose = nullptr;
    // Elements of this name still open. For <a><a/><a>x</a></a> the self-closing one leaves depth
    // at 1, the next start tag makes it 2, the first </a> brings it back to 1 and the second to 0,
    // which ends the loop with pos just past it.
    size_t depth = 1;
    for (;;) {
      // The closing tag found last is kept while nested start tags before it are handled, and
      // searched anew once pos has passed it. That also happens when it was mere text in a quoted
      // value of a nested start tag.
      if (!nextClose || nextClose < pos) {
        nextClose = FindText(pos, nullptr, close);
        if (!nextClose) Fail("The tag \"@1\" is not properly closed.", requested);
        while (IsNameUnit(nextClose[close.size()])) {
          nextClose = FindText(nextClose + 1, nullptr, close);
          if (!nextClose) {
            Fail("XmlParse Error (1): the element @1 is not properly closed.",
                 NameText(elementName));
          }
        }
      }
      out.end = pos;
      const WChar* nestedOpen = nullptr;
      for (const WChar* from = pos;;) {
        nestedOpen = FindText(from, nextClose, open);
        if (!nestedOpen || !IsNameUnit(nestedOpen[open.size()])) break;
        from = nestedOpen + open.size();
      }
      if (nestedOpen) {
        const WChar* nestedEnd = StartTagEndOrThrow(nestedOpen + open.size(), elementName);
        if (nestedEnd[-1] != '/') ++depth;
        pos = nestedEnd + 1;
        continue;
      }
      const WChar* gt = nextClose + close.size();
      while (gt < pend && *gt && *gt != '>') ++gt;
      if (!(gt < pend) || *gt != '>') {
        out.end = gt;
        Fail("XmlParse Error (2): the element @1 is not properly closed.", NameText(elementName));
      }
      pos = gt + 1;
      if (--depth == 0) break;
    }
    out.end = pos;
  }
  // Matters for self-closing tags, which were scanned without the parent's bound; a matched
  // closing tag was already held below pend in the loop.
  if (out.end > pend) {
    Fail("XmlParse Error (3): the element @1 is not properly closed.", NameText(elementName));
  }
  return true;
}

bool MiniXmlParser::FindNextXmlTag(const TagInfo& parent, TagInfo& inout, const WChar* name,
                                   bool nesting) {
  // A view from inout's end to parent's end; the cache and text are not needed.
  TagInfo rest;
  // Starting at the end of inout skips its children. When the text ends there, or inout.end is
  // null, FindXmlTag returns false before it writes to inout.
  rest.begin = inout.end;
  rest.end = parent.end;
  return FindXmlTag(rest, inout, name, nesting);
}

bool MiniXmlParser::FindFirstChildXmlTag(const TagInfo& parent, TagInfo& out) {
  // Without a name the search begins one character into parent, so parent.begin must be at its
  // "<". A whole text that starts with <root> yields the first element inside root, not root.
  return FindXmlTag(parent, out, nullptr, false);
}

bool MiniXmlParser::FindXmlTagWithAttribute(const TagInfo& parent, TagInfo& out, const WChar* name,
                                            const WChar* attributeName,
                                            const WChar* attributeValue) {
  const Text wanted(attributeValue);
  if (!FindXmlTag(parent, out, name, false)) return false;
  for (;;) {
    if (GetAttribute(out, attributeName, false) == wanted) return true;
    // The search resumes past the rejected element, so elements of the same name nested inside it
    // are not tested.
    if (!FindNextXmlTag(parent, out, name, false)) return false;
  }
}

// ---------------------------------------------------------------------------
// Attributes

bool MiniXmlParser::GetAttribute(const TagInfo& tag, const WChar* attributeName,
                                 Tstr<WChar>& value) {
  const TagInfo::Attribute* a = FindAttribute(tag, attributeName);
  if (!a) return false;
  value = AttributeValue(*a);
  return true;
}

Tstr<WChar> MiniXmlParser::GetAttribute(const TagInfo& tag, const WChar* attributeName,
                                        bool required) {
  const TagInfo::Attribute* a = FindAttribute(tag, attributeName);
  if (a) return AttributeValue(*a);
  if (required) Fail("XmlParse Error: the attribute \"@1\" is missing.", Text(attributeName));
  return Text();
}

Tstr<WChar> MiniXmlParser::GetAttributeDefault(const TagInfo& tag, const WChar* attributeName,
                                               const Tstr<WChar>& defaultValue) {
  Text value;
  if (GetAttribute(tag, attributeName, value)) return value;
  return defaultValue;
}

bool MiniXmlParser::GetAttributeDefault(const TagInfo& tag, const WChar* attributeName,
                                        bool defaultValue) {
  Text value = GetAttribute(tag, attributeName, false);
  if (value.IsEmpty()) return defaultValue;
  // Numbers are not read here: "1" gives false, unlike in the bool form of GetFromXml.
  return value[0] == 'T' || value[0] == 't';
}

int MiniXmlParser::GetAttributeDefault(const TagInfo& tag, const WChar* attributeName,
                                       int defaultValue) {
  Text value = GetAttribute(tag, attributeName, false);
  if (value.IsEmpty()) return defaultValue;
  return ParseIntegerBase0<int32_t>(value.c_str());
}

// ---------------------------------------------------------------------------
// Child values

Tstr<WChar> MiniXmlParser::GetFromXml(const TagInfo& parent, const WChar* childName,
                                      const Tstr<WChar>& defaultValue, bool required) {
  TagInfo child;
  // FindXmlTag does not check the depth, so a deeper element of that name is taken when it comes
  // first.
  if (FindXmlTag(parent, child, childName, false)) return GetInnerXml(child, true, true);
  if (required) Fail("Missing value @1.", Text(childName));
  return defaultValue;
}

namespace {

// The child's "value" attribute, or false when the child is missing (after
// raising the missing-value error when required).
bool ChildValue(const TagInfo& parent, const WChar* childName, bool required, Text& value) {
  TagInfo child;
  if (!MiniXmlParser::FindXmlTag(parent, child, childName, false)) {
    if (required) Fail("Missing value @1.", Text(childName));
    return false;
  }
  // required covers the attribute as well: <x/> raises the missing-attribute error. When not
  // required, the result is true with empty text, from which the integer forms make 0 instead of
  // the default.
  value = MiniXmlParser::GetAttribute(child, u"value", required);
  return true;
}

}  // namespace

double MiniXmlParser::GetFromXml(const TagInfo& parent, const WChar* childName, double defaultValue,
                                 bool required) {
  Text value;
  if (!ChildValue(parent, childName, required, value)) return defaultValue;
  return ParseDouble(value.c_str(), nullptr, nullptr);
}

long long MiniXmlParser::GetFromXml(const TagInfo& parent, const WChar* childName,
                                    long long defaultValue, bool required) {
  Text value;
  if (!ChildValue(parent, childName, required, value)) return defaultValue;
  return ParseIntegerBase0<int64_t>(value.c_str());
}

int MiniXmlParser::GetFromXml(const TagInfo& parent, const WChar* childName, int defaultValue,
                              bool required) {
  Text value;
  if (!ChildValue(parent, childName, required, value)) return defaultValue;
  return ParseIntegerBase0<int32_t>(value.c_str());
}

bool MiniXmlParser::GetFromXml(const TagInfo& parent, const WChar* childName, bool defaultValue,
                               bool required) {
  Text value;
  if (!ChildValue(parent, childName, required, value)) return defaultValue;
  WChar first = value[0];
  // A number counts as true when it is not zero: "0.5" is true, "0" false. Other text goes by its
  // first letter, so "yes" is false.
  if (IsDigitUnit(first) || first == '-') return ParseDouble(value.c_str(), nullptr, nullptr) != 0;
  return first == 'T' || first == 't';
}

// ---------------------------------------------------------------------------
// Content

Tstr<WChar> MiniXmlParser::GetInnerXml(const TagInfo& tag, bool unescape, bool trim) {
  if (!tag.begin) return Text();
  const WChar* stop = tag.end ? tag.end : tag.begin + WLen(tag.begin);
  // The start tag ends at the first ">" outside quotes, as in the search.
  const WChar* gt = FindStartTagEnd(tag.begin, stop);
  if (!gt) return Text();
  const WChar* contentBegin = gt + 1;
  if (contentBegin >= stop || !*contentBegin) return Text();
  const WChar* textEnd = contentBegin;
  while (textEnd < stop && *textEnd) ++textEnd;
  const WChar* lt = textEnd - 1;
  while (lt > contentBegin && *lt != '<') --lt;
  // Reached with <a></a>, where the content begins at the closing tag's "<", and when no "<"
  // follows the start tag at all.
  if (lt <= contentBegin) return Text();
  const WChar* first = contentBegin;
  const WChar* last = lt;
  // Trimming comes before unescaping, so a line break written as "&#xA;" and white space inside
  // CDATA survive it.
  if (trim) {
    while (first < last && IsContentSpace(*first)) ++first;
    while (last > first && IsContentSpace(last[-1])) --last;
  }
  Text content(first, static_cast<size_t>(last - first));
  if (unescape) return UnescapeAttribute(content, true);
  return content;
}

Tstr<WChar> MiniXmlParser::GetOuterXml(TagInfo tag) {
  if (!tag.begin) return Text();
  const WChar* stop = tag.end ? tag.end : tag.begin + WLen(tag.begin);
  if (stop <= tag.begin) return Text();
  return Text(tag.begin, static_cast<size_t>(stop - tag.begin));
}

// ---------------------------------------------------------------------------
// Escaping

Tstr<WChar> EscapeAttributeOld(const Tstr<WChar>& text) {
  return EscapeFive(text);
}
Tstr<char> EscapeAttributeOld(const Tstr<char>& text) {
  return EscapeFive(text);
}

Tstr<WChar> MiniXmlParser::EscapeAttribute(const Tstr<WChar>& text) {
  if (text.IsEmpty()) return text;
  return EscapeAttributeOld(text);
}

Tstr<char> MiniXmlParser::EscapeAttribute(const Tstr<char>& text) {
  if (text.IsEmpty()) return text;
  return EscapeAttributeOld(text);
}

Tstr<WChar> MiniXmlParser::UnescapeAttribute(const Tstr<WChar>& text, bool cdata) {
  static const WChar kCdataOpen[] = u"<![CDATA[";
  static const WChar kCdataClose[] = u"]]>";
  const size_t cdataOpenLen = 9;
  const size_t cdataCloseLen = 3;
  const WChar* s = text.c_str();
  const size_t n = text.Length();
  if (n == 0) return text;

  size_t i = 0;
  while (i < n && s[i] != '&' && !(cdata && s[i] == '<' && StartsWith(s + i, kCdataOpen, 9))) ++i;
  if (i == n) return text;

  struct Entity {
    const char16_t* name;  // after the "&"
    size_t length;
    WChar value;
  };
  // Every name includes its ";", so none is a prefix of another and their order does not matter.
  // Matching is exact: "&#xa;" and "&#10;" stay as written.
  static const Entity kEntities[] = {
      {u"amp;", 4, '&'}, {u"quot;", 5, '"'}, {u"apos;", 5, '\''}, {u"gt;", 3, '>'},
      {u"lt;", 3, '<'},  {u"#xA;", 4, '\n'}, {u"#xD;", 4, '\r'},
  };

  Text out;
  out.Reserve(n);
  out.Append(s, i);
  while (i < n && s[i]) {
    if (cdata && s[i] == '<' && StartsWith(s + i, kCdataOpen, cdataOpenLen)) {
      size_t j = i + cdataOpenLen;
      while (j < n && s[j] && !StartsWith(s + j, kCdataClose, cdataCloseLen)) ++j;
      if (!(j < n) || !s[j]) throw Error("An unclosed CDATA was found.");
      // CDATA content is copied raw: <![CDATA[a&amp;b]]> gives a&amp;b.
      out.Append(s + i + cdataOpenLen, j - (i + cdataOpenLen));
      i = j + cdataCloseLen;
      continue;
    }
    if (s[i] == '&') {
      bool decoded = false;
      for (const Entity& e : kEntities) {
        if (StartsWith(s + i + 1, e.name, e.length)) {
          out += e.value;
          // Moves past the whole entity, so decoded characters are not read again: "&amp;lt;"
          // gives "&lt;", not "<".
          i += 1 + e.length;
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    out += s[i];
    ++i;
  }
  return out;
}

}  // namespace KBT
