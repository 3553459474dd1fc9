// RecordInfo XML: a record layout as text, written and read back.
//
// The text is UTF-16, one line per element, each line ended by a line feed
// (no carriage return):
//
//   <RecordInfo>\n                       or <RecordInfo LockIn="True" >\n
//   \t<Field .../>\n                     one line per field, in layout order
//   </RecordInfo>\n
//
// A Field line writes its attributes in this fixed order, each value in
// double quotes: description (only when not empty), name, scale (FixedDecimal
// only), size (Unknown, FixedDecimal, the four text types, Blob and
// SpatialObj), source (only when not empty and sources are wanted), type (the
// type's name). Values are escaped (& " > < ' as entities; tabs and line
// breaks stay raw); numbers are plain signed 32-bit decimals. A V_WString
// size above 1073741823 is written as 1073741823.
//
// Reading is tolerant the way the XML reader is: attributes in any order and
// either quote, unknown attributes ignored, and a FixedDecimal size may carry
// its scale as precision.scale (19.2). A text without a RecordInfo element
// adds nothing and is no error.
#include <cstdint>

#include "recordlib/error.h"
#include "recordlib/message.h"
#include "recordlib/mini_xml_parser.h"
#include "recordlib/record_info.h"

namespace KBT {

namespace {

using Text = Tstr<WChar>;

bool WritesSize(E_FieldType type) {
  switch (type) {
    case E_FT_Unknown:
    case E_FT_FixedDecimal:
    case E_FT_String:
    case E_FT_WString:
    case E_FT_V_String:
    case E_FT_V_WString:
      return true;
    default:
      return type > E_FT_DateTime;
  }
}

bool IsTextType(E_FieldType type) {
  return type == E_FT_String || type == E_FT_WString || type == E_FT_V_String ||
         type == E_FT_V_WString;
}

// _wtoi: leading white space and a sign, digits up to the first other
// character, 0 without digits; clamped to 32 bits.
int ToInt(const Text& text) {
  return ParseLong32(text.c_str(), nullptr, nullptr);
}

}  // namespace

Tstr<WChar> RecordInfo::GetRecordXmlMetaData(bool includeSources) const {
  Text xml(lockIn_ ? u"<RecordInfo LockIn=\"True\" >\n" : u"<RecordInfo>\n");
  for (const SmartPointerRefObj<FieldBase>& field : fields_) {
    xml += GetFieldXml(*field, u"", u"", includeSources);
  }
  xml += u"</RecordInfo>\n";
  return xml;
}

Tstr<WChar> RecordInfo::GetFieldXml(const FieldSchema& field, const WChar* namePrefix,
                                    const WChar* nameSuffix, bool includeSource) {
  Text name(namePrefix);
  name += field.GetFieldNameRef();
  name += nameSuffix;
  // The schema keeps the scale in 16 bits; it is written as the unsigned value.
  const int scale = static_cast<uint16_t>(field.GetScale());
  return CreateFieldXml(name, field.GetFieldType(), static_cast<uint32_t>(field.GetSize()), scale,
                        includeSource ? field.GetSource() : Text(), field.GetDescription());
}

Tstr<WChar> RecordInfo::CreateFieldXml(Tstr<WChar> name, E_FieldType type, uint32_t size, int scale,
                                       Tstr<WChar> source, Tstr<WChar> description) {
  Text line;
  if (!description.IsEmpty()) {
    line += u"\t<Field description=\"";
    line += MiniXmlParser::EscapeAttribute(description);
    line += u"\" name=\"";
  } else {
    line += u"\t<Field name=\"";
  }
  line += MiniXmlParser::EscapeAttribute(name);
  if (type == E_FT_FixedDecimal) {
    line += u"\" scale=\"";
    line += Text(scale);
  }
  if (WritesSize(type)) {
    if (type == E_FT_V_WString && size > 0x3FFFFFFFu) size = 0x3FFFFFFFu;
    line += u"\" size=\"";
    line += Text(static_cast<int>(static_cast<int32_t>(size)));
  }
  if (!source.IsEmpty()) {
    line += u"\" source=\"";
    line += MiniXmlParser::EscapeAttribute(source);
  }
  line += u"\" type=\"";
  line += GetNameFromFieldType(type);
  line += u"\"/>\n";
  return line;
}

void RecordInfo::InitFromXml(const MiniXmlParser::TagInfo& text, const WChar* namePrefix,
                             bool skipLockInCheck) {
  if (!text.begin) return;
  MiniXmlParser::TagInfo layout;
  // No RecordInfo element at all leaves the layout as it is: stored texts and
  // callers rely on an empty layout rather than an error here.
  if (!MiniXmlParser::FindXmlTag(text, layout, u"RecordInfo", false)) return;
  if (!skipLockInCheck) {
    const bool lockIn = MiniXmlParser::GetAttributeDefault(layout, u"LockIn", false);
    if (lockIn != lockIn_) {
      throw Error(lockIn_ ? "This tool can only be connected to another In-Database tool."
                          : "This tool is not compatible with an In-Database workflow.");
    }
  }
  MiniXmlParser::TagInfo field;
  for (bool found = MiniXmlParser::FindXmlTag(layout, field, u"Field", false); found;
       found = MiniXmlParser::FindNextXmlTag(layout, field, u"Field", false)) {
    AddField(field, namePrefix);
  }
}

const FieldBase* RecordInfo::AddField(const MiniXmlParser::TagInfo& field,
                                      const WChar* namePrefix) {
  const Text typeText = MiniXmlParser::GetAttribute(field, u"type", true);
  const E_FieldType type = GetFieldTypeFromName(typeText.c_str());
  if (type == E_FT_Unknown) throw Error(MSG_NoXL("Unknown field type: @1", typeText.c_str()));

  Text name = MiniXmlParser::GetAttribute(field, u"name", true);
  if (namePrefix) name = Text(namePrefix) + name;

  const Text sizeText = MiniXmlParser::GetAttribute(field, u"size", false);
  int size = ToInt(sizeText);
  if (IsTextType(type) && size <= 0) {
    throw Error(MSG_NoXL("Field: \"@1\" is 0 length.", name.c_str()));
  }
  Text source = MiniXmlParser::GetAttribute(field, u"source", false);
  Text description = MiniXmlParser::GetAttribute(field, u"description", false);

  int scale = 0;
  if (type == E_FT_FixedDecimal) {
    const WChar* s = sizeText.c_str();
    const WChar* dot = nullptr;
    for (const WChar* p = s; *p; ++p) {
      if (*p == '.') {
        dot = p;
        break;
      }
    }
    if (dot) {
      // precision.scale; the size read above already stopped at the full stop.
      scale = ParseLong32(dot + 1, nullptr, nullptr);
    } else {
      scale = ToInt(MiniXmlParser::GetAttribute(field, u"scale", true));
    }
  }
  return AddField(WStringNoCase(name), type, size, scale, source, description);
}

}  // namespace KBT
