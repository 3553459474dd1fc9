// MiniXmlParser: the small, non-validating XML scanner of the record library.
//
// It reads the layout XML, the tool's configuration and output metadata. It
// builds no tree and copies no document: every search scans UTF-16 text and
// reports where an element begins and ends, as pointers into that text. The
// attributes of an element are split on first use, again only into pointers.
//
// Known: start and closing tags, self-closing tags, attributes in single or
// double quotes, nested elements of one name, the five predefined entities,
// "&#xA;" and "&#xD;", and CDATA sections in content. Unknown: comments,
// processing instructions, DOCTYPE, namespaces and other character
// references; their text is scanned like any other text, so an element written
// inside a comment is found like any other.
//
// Every scan stops at the NUL that ends the text; searches are iterative, so
// deeply nested input costs no stack. Failures throw Error.
//
// Not thread-safe: a TagInfo fills its attribute cache from const calls, so a
// TagInfo shared between threads must have its attributes split first.
#pragma once

#include <vector>

#include "recordlib/tstr.h"

namespace KBT {

class MiniXmlParser {
 public:
  // A whole text, or one element located inside a text. A TagInfo filled by a
  // search owns no text: its pointers point into the searched text, which must
  // outlive it and stay unchanged while it is in use.
  class TagInfo {
   public:
    // Pointers into the text; the value is kept escaped and unescaped on read.
    struct Attribute {
      const WChar* nameBegin;
      const WChar* nameEnd;     // one past the name
      const WChar* valueBegin;  // first character after the opening quote
      const WChar* valueEnd;    // the closing quote
    };

    TagInfo() = default;
    // Holds (shares) the text; begin and end span all of it.
    TagInfo(const Tstr<WChar>& text);  // NOLINT: implicit by design
    // A view owning nothing over a NUL-terminated text; end defaults to the NUL.
    TagInfo(const WChar* text, const WChar* endOfView = nullptr);  // NOLINT: implicit by design

    // Splits the attributes of the element once; a no-op while attributesParsed
    // is set. Throws on a malformed attribute (the cache then stays unparsed).
    void InitAttributes() const;

    Tstr<WChar> xml;  // owned text; empty for a TagInfo located by a search
    mutable std::vector<Attribute> attributes;
    mutable bool attributesParsed = false;
    const WChar* begin = nullptr;  // the element's "<", or the whole text; null: nothing located
    const WChar* end = nullptr;    // one past the element's last ">", or past the whole text
  };

  // The first element of that name starting inside parent (null name: any
  // element after parent's own opening bracket). Nested elements of the same
  // name are always matched to their own closing tags; the nesting flag is
  // accepted for callers that pass it and changes nothing.
  static bool FindXmlTag(const TagInfo& parent, TagInfo& out, const WChar* name, bool nesting);
  // The next element of that name after inout, searched from inout.end.
  static bool FindNextXmlTag(const TagInfo& parent, TagInfo& inout, const WChar* name,
                             bool nesting);
  static bool FindFirstChildXmlTag(const TagInfo& parent, TagInfo& out);
  // The first element of that name whose attribute, unescaped, equals value
  // exactly; an absent attribute reads as empty text.
  static bool FindXmlTagWithAttribute(const TagInfo& parent, TagInfo& out, const WChar* name,
                                      const WChar* attributeName, const WChar* attributeValue);

  // False (value untouched) when the attribute is absent; else its unescaped value.
  static bool GetAttribute(const TagInfo& tag, const WChar* attributeName, Tstr<WChar>& value);
  // The unescaped value; absent: an error when required, else empty text.
  static Tstr<WChar> GetAttribute(const TagInfo& tag, const WChar* attributeName, bool required);
  static Tstr<WChar> GetAttributeDefault(const TagInfo& tag, const WChar* attributeName,
                                         const Tstr<WChar>& defaultValue);
  // Empty or absent: the default; else whether the value starts with T or t.
  static bool GetAttributeDefault(const TagInfo& tag, const WChar* attributeName,
                                  bool defaultValue);
  // Empty or absent: the default; else the value as a C integer literal
  // (0x hexadecimal, leading 0 octal), clamped to 32 bits.
  static int GetAttributeDefault(const TagInfo& tag, const WChar* attributeName, int defaultValue);

  // Content of the first child element of that name, unescaped and trimmed;
  // no such child: an error when required, else the default.
  static Tstr<WChar> GetFromXml(const TagInfo& parent, const WChar* childName,
                                const Tstr<WChar>& defaultValue, bool required);
  // The numeric forms read the child's attribute "value"; the default applies
  // only when the child itself is missing.
  static double GetFromXml(const TagInfo& parent, const WChar* childName, double defaultValue,
                           bool required);
  static long long GetFromXml(const TagInfo& parent, const WChar* childName, long long defaultValue,
                              bool required);
  static int GetFromXml(const TagInfo& parent, const WChar* childName, int defaultValue,
                        bool required);
  static bool GetFromXml(const TagInfo& parent, const WChar* childName, bool defaultValue,
                         bool required);

  // The element's content: after the start tag, up to the last "<" before end.
  static Tstr<WChar> GetInnerXml(const TagInfo& tag, bool unescape, bool trim);
  // The characters from begin to end, cut at the first NUL.
  static Tstr<WChar> GetOuterXml(TagInfo tag);

  // Empty text unchanged; else EscapeAttributeOld.
  static Tstr<WChar> EscapeAttribute(const Tstr<WChar>& text);
  static Tstr<char> EscapeAttribute(const Tstr<char>& text);
  // Decodes the five entities and "&#xA;"/"&#xD;" in one pass, and with the
  // flag CDATA sections too; anything else after "&" stays as written.
  static Tstr<WChar> UnescapeAttribute(const Tstr<WChar>& text, bool cdata);
};

// Replaces & " > < ' by their entities; line breaks and tabs stay as they are.
Tstr<WChar> EscapeAttributeOld(const Tstr<WChar>& text);
Tstr<char> EscapeAttributeOld(const Tstr<char>& text);

}  // namespace KBT
