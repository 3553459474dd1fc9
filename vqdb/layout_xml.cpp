/*
 * Turns XML text into fields of a RecordInfo: each function wraps its text in a TagInfo and hands
 * it to the layout.
 */
#include "vqdb/layout_xml.h"

#include "recordlib/error.h"
#include "recordlib/mini_xml_parser.h"

namespace Vorlent::OpenVQDB {

void AddLayoutXml(KBT::RecordInfo& layout, const KBT::WChar* xml) {
  // A null text is read as an empty one.
  KBT::MiniXmlParser::TagInfo text(xml ? xml : u"");
  layout.InitFromXml(text, nullptr, false);
}

void AddFieldXml(KBT::RecordInfo& layout, const KBT::WChar* line) {
  KBT::MiniXmlParser::TagInfo text(line ? line : u"");
  KBT::MiniXmlParser::TagInfo field;
  if (!KBT::MiniXmlParser::FindXmlTag(text, field, u"Field", false)) {
    throw KBT::Error("Internal Error in AddFieldXml: the line holds no Field element.");
  }
  layout.AddField(field, nullptr);
}

}  // namespace Vorlent::OpenVQDB
