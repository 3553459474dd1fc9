// Feeds arbitrary text to the XML reader's searches and to the layout reader.
//
// Holds: every element a search reports lies inside its parent and the scan
// moves forward; unescaping what was escaped gives the text back, and
// unescaping never lengthens a text; a layout that was read, written out and
// read again is the same layout, and writing that copy gives the same text.
//
// The input is the text one byte per UTF-16 unit, or UTF-16LE after a FF FE
// mark (for units above 255).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/fuzz/fuzz_support.h"
#include "recordlib/mini_xml_parser.h"
#include "recordlib/record_info.h"

namespace {

using KBT::MiniXmlParser;
using KBT::RecordInfo;
using KBT::Tstr;
using KBT::WChar;
using TagInfo = MiniXmlParser::TagInfo;

using FuzzSupport::Fail;
using FuzzSupport::Require;

Tstr<WChar> TextFromBytes(const uint8_t* data, size_t size) {
  std::vector<WChar> units;
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    for (size_t i = 2; i + 1 < size; i += 2)
      units.push_back(static_cast<WChar>(data[i] | data[i + 1] << 8));
  } else {
    units.assign(data, data + size);
  }
  return units.empty() ? Tstr<WChar>() : Tstr<WChar>(units.data(), units.size());
}

bool Inside(const TagInfo& parent, const TagInfo& child) {
  return child.begin && parent.begin <= child.begin && child.begin < child.end &&
         child.end <= parent.end;
}

// Reads what a caller would read of an element; errors are the element's own.
void ReadElement(const TagInfo& tag) {
  static const WChar* const kAttributes[] = {u"name", u"type", u"size", u"LockIn", u"value"};
  try {
    for (const WChar* a : kAttributes) {
      Tstr<WChar> value;
      MiniXmlParser::GetAttribute(tag, a, value);
      MiniXmlParser::GetAttributeDefault(tag, a, 7);
      MiniXmlParser::GetAttributeDefault(tag, a, true);
    }
  } catch (const KBT::Error&) {
  }
  try {
    Tstr<WChar> inner = MiniXmlParser::GetInnerXml(tag, true, true);
    Require(inner.Length() <= static_cast<size_t>(tag.end - tag.begin), "inner text too long");
  } catch (const KBT::Error&) {
  }
  Tstr<WChar> outer = MiniXmlParser::GetOuterXml(tag);
  Require(outer.Length() <= static_cast<size_t>(tag.end - tag.begin), "outer text too long");
}

// Walks every element of one name inside parent, as the layout reader does.
void WalkAll(const TagInfo& parent, const WChar* name) {
  TagInfo tag;
  try {
    if (!MiniXmlParser::FindXmlTag(parent, tag, name, false)) return;
    for (int n = 0; n < 4096; ++n) {
      Require(Inside(parent, tag), "element outside its parent");
      ReadElement(tag);
      const WChar* before = tag.end;
      if (!MiniXmlParser::FindNextXmlTag(parent, tag, name, false)) return;
      Require(tag.begin >= before, "next element starts before the previous one ended");
    }
  } catch (const KBT::Error&) {
  }
}

void Searches(const TagInfo& whole) {
  static const WChar* const kNames[] = {u"RecordInfo", u"Field", u"a", nullptr};
  for (const WChar* name : kNames) WalkAll(whole, name);
  // A view over the first half: nothing found may reach past its end.
  if (whole.begin) {
    TagInfo half(whole.begin, whole.begin + (whole.end - whole.begin) / 2);
    for (const WChar* name : kNames) WalkAll(half, name);
  }
  try {
    TagInfo child;
    if (MiniXmlParser::FindFirstChildXmlTag(whole, child)) {
      Require(Inside(whole, child), "first child outside its parent");
      WalkAll(child, u"Field");
    }
    TagInfo match;
    if (MiniXmlParser::FindXmlTagWithAttribute(whole, match, u"Field", u"name", u"a")) {
      Require(Inside(whole, match), "attribute match outside its parent");
      Require(MiniXmlParser::GetAttribute(match, u"name", false) == u"a", "attribute mismatch");
    }
  } catch (const KBT::Error&) {
  }
  try {
    MiniXmlParser::GetFromXml(whole, u"a", Tstr<WChar>(), false);
    MiniXmlParser::GetFromXml(whole, u"a", 1.5, false);
    MiniXmlParser::GetFromXml(whole, u"a", 3LL, false);
    MiniXmlParser::GetFromXml(whole, u"a", 3, false);
    MiniXmlParser::GetFromXml(whole, u"a", false, false);
  } catch (const KBT::Error&) {
  }
}

void Escaping(const Tstr<WChar>& text) {
  Tstr<WChar> escaped = MiniXmlParser::EscapeAttribute(text);
  for (size_t i = 0; i < escaped.Length(); ++i) {
    WChar c = escaped.c_str()[i];
    Require(c != u'<' && c != u'>' && c != u'"' && c != u'\'',
            "escaped text keeps a markup character");
  }
  Require(MiniXmlParser::UnescapeAttribute(escaped, false) == text, "escape round trip");
  Require(MiniXmlParser::UnescapeAttribute(text, false).Length() <= text.Length(),
          "unescaping lengthened the text");
  try {
    Require(MiniXmlParser::UnescapeAttribute(text, true).Length() <= text.Length(),
            "unescaping CDATA lengthened the text");
  } catch (const KBT::Error&) {
    // An unclosed CDATA section.
  }
}

// The layout as the writer sees it: a V_WString size above 0x3FFFFFFF is
// written (and so read back) as 0x3FFFFFFF.
int WrittenSize(const KBT::FieldBase& f) {
  if (f.GetFieldType() == KBT::E_FT_V_WString && static_cast<uint32_t>(f.GetSize()) > 0x3FFFFFFF)
    return 0x3FFFFFFF;
  return f.GetSize();
}

void RequireSameLayout(const RecordInfo& a, const RecordInfo& b) {
  Require(a.NumFields() == b.NumFields(), "field count changed");
  for (unsigned i = 0; i < a.NumFields(); ++i) {
    const KBT::FieldBase& x = *a.GetField(i);
    const KBT::FieldBase& y = *b.GetField(i);
    Require(x.GetFieldType() == y.GetFieldType(), "type changed");
    // Exactly, not only without case.
    Require(static_cast<const Tstr<WChar>&>(x.GetFieldNameRef()) ==
                static_cast<const Tstr<WChar>&>(y.GetFieldNameRef()),
            "name changed");
    Require(WrittenSize(x) == y.GetSize(), "size changed");
    Require(x.GetScale() == y.GetScale(), "scale changed");
    Require(x.GetSource() == y.GetSource(), "source changed");
    Require(x.GetDescription() == y.GetDescription(), "description changed");
  }
  Require(a.GetFixedRecordSize() == b.GetFixedRecordSize(), "fixed size changed");
  Require(a.HasVarData() == b.HasVarData(), "var data changed");
}

void RoundTrip(const RecordInfo& layout) {
  Tstr<WChar> xml = layout.GetRecordXmlMetaData(true);
  RecordInfo again;
  again.SetLockIn(layout.GetLockIn());
  try {
    again.InitFromXml(TagInfo(xml));
  } catch (const KBT::Error& e) {
    FuzzSupport::PrintMessage(e);
    Fail("the written layout does not read back");
  }
  RequireSameLayout(layout, again);
  Require(again.GetRecordXmlMetaData(true) == xml, "writing the copy gave other text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tstr<WChar> text = TextFromBytes(data, size);
  TagInfo whole(text);
  Searches(whole);
  Escaping(text);

  // Read as a stream reader does (LockIn checked against a fresh layout), and
  // as a caller that skips the check.
  for (bool skip : {false, true}) {
    RecordInfo layout;
    try {
      layout.InitFromXml(whole, nullptr, skip);
    } catch (const KBT::Error&) {
      continue;
    }
    RoundTrip(layout);
  }
  return 0;
}
