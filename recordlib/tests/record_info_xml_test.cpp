/*
 * Checks that a layout can be written as XML text and built again from such text. The writing
 * tests compare the output character by character; the reading tests pass text through a TagInfo
 * to InitFromXml, or a single field to AddField, and look at the fields that result. ReadInto and
 * ErrorText turn each attempt into a message or "no error", so one table can hold good and bad
 * input. FieldDef rows and the expected text describe the same fields, which lets one test go from
 * layout to text and back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/mini_xml_parser.h"
#include "recordlib/record_info.h"
#include "recordlib/tests/field_test_support.h"

using namespace KBT;
using KBT::testing_support::RecordingEngine;
using TagInfo = MiniXmlParser::TagInfo;

namespace {

std::u16string U(const Tstr<WChar>& s) {
  return std::u16string(s.c_str(), s.Length());
}

// Runs the call at once and returns the text of the Error it threw, or "no error". Exceptions of
// other types pass through and fail the test.
template <typename F>
std::u16string ErrorText(F f) {
  try {
    f();
  } catch (const Error& e) {
    return U(e.GetMessage());
  }
  return u"no error";
}

// Reads a text into a fresh layout (LockIn clear unless asked).
std::u16string ReadInto(RecordInfo& layout, const std::u16string& xml,
                        const WChar* prefix = nullptr) {
  // The text and the tag stay alive for the whole call, and the lambda may hold them by reference
  // because ErrorText runs it before returning. After an error the layout keeps the fields added
  // so far, which some callers check.
  Tstr<WChar> text(xml.c_str(), xml.size());
  TagInfo tag(text);
  return ErrorText([&] { layout.InitFromXml(tag, prefix); });
}

// The arguments of one AddField call. Size and scale are 0 where the type does not take them from
// the caller.
struct FieldDef {
  const char16_t* name;
  E_FieldType type;
  int size, scale;
  const char16_t* source;
  const char16_t* description;
};

// Every buildable type once; descriptions and sources hold each character
// that needs an entity, and a line feed and a tab that stay raw.
const FieldDef kEveryType[] = {
    {u"b", E_FT_Bool, 0, 0, u"", u"flag \"on\"\nor off"},
    {u"y", E_FT_Byte, 0, 0, u"File: a&b.csv", u""},
    {u"i16", E_FT_Int16, 0, 0, u"", u""},
    {u"i32", E_FT_Int32, 0, 0, u"", u"<count>"},
    {u"i64", E_FT_Int64, 0, 0, u"", u""},
    {u"fd", E_FT_FixedDecimal, 12, 3, u"", u"it's\tmoney"},
    {u"f", E_FT_Float, 0, 0, u"", u""},
    {u"d", E_FT_Double, 0, 0, u"", u""},
    {u"s", E_FT_String, 20, 0, u"R-DATA:", u"a<b & \"c\" > 'd'\nline two"},
    {u"w", E_FT_WString, 30, 0, u"", u"\u00e9\u4e00"},
    {u"vs", E_FT_V_String, 1000, 0, u"", u""},
    {u"vw", E_FT_V_WString, 2000, 0, u"", u""},
    {u"dt", E_FT_Date, 0, 0, u"", u""},
    {u"t", E_FT_Time, 0, 0, u"", u""},
    {u"dtt", E_FT_DateTime, 0, 0, u"", u""},
    {u"bl", E_FT_Blob, 0, 0, u"R-DATA:SERIAL", u""},
    {u"n<&>'\"", E_FT_SpatialObj, 0, 0, u"", u"shape\r\nend"},
};

// The exact text for kEveryType, row by row, so a change to one needs the same change in the
// other. Attributes come in alphabetical order, and an empty source or description is left out.
// The five special characters are written as entities. Blob and SpatialObj show 2147483647
// although the table passes 0, because the size written is the one the field carries.
const char16_t kEveryTypeXml[] =
    u"<RecordInfo>\n"
    u"\t<Field description=\"flag &quot;on&quot;\nor off\" name=\"b\" type=\"Bool\"/>\n"
    u"\t<Field name=\"y\" source=\"File: a&amp;b.csv\" type=\"Byte\"/>\n"
    u"\t<Field name=\"i16\" type=\"Int16\"/>\n"
    u"\t<Field description=\"&lt;count&gt;\" name=\"i32\" type=\"Int32\"/>\n"
    u"\t<Field name=\"i64\" type=\"Int64\"/>\n"
    u"\t<Field description=\"it&apos;s\tmoney\" name=\"fd\" scale=\"3\" size=\"12\" "
    u"type=\"FixedDecimal\"/>\n"
    u"\t<Field name=\"f\" type=\"Float\"/>\n"
    u"\t<Field name=\"d\" type=\"Double\"/>\n"
    u"\t<Field description=\"a&lt;b &amp; &quot;c&quot; &gt; &apos;d&apos;\nline two\" "
    u"name=\"s\" size=\"20\" source=\"R-DATA:\" type=\"String\"/>\n"
    u"\t<Field description=\"\u00e9\u4e00\" name=\"w\" size=\"30\" type=\"WString\"/>\n"
    u"\t<Field name=\"vs\" size=\"1000\" type=\"V_String\"/>\n"
    u"\t<Field name=\"vw\" size=\"2000\" type=\"V_WString\"/>\n"
    u"\t<Field name=\"dt\" type=\"Date\"/>\n"
    u"\t<Field name=\"t\" type=\"Time\"/>\n"
    u"\t<Field name=\"dtt\" type=\"DateTime\"/>\n"
    u"\t<Field name=\"bl\" size=\"2147483647\" source=\"R-DATA:SERIAL\" type=\"Blob\"/>\n"
    u"\t<Field description=\"shape\r\nend\" name=\"n&lt;&amp;&gt;&apos;&quot;\" "
    u"size=\"2147483647\" type=\"SpatialObj\"/>\n"
    u"</RecordInfo>\n";

// Adds the rows in table order, so that field i of the layout belongs to row i. The names differ
// even without regard to case; a clash would rename a field and change the text.
void BuildEveryType(RecordInfo& layout) {
  for (const FieldDef& s : kEveryType) {
    layout.AddField(WStringNoCase(s.name), s.type, s.size, s.scale, Tstr<WChar>(s.source),
                    Tstr<WChar>(s.description));
  }
}

// Covers fields with and without a size, and one with a scale. The flag controls the source
// attribute alone; the rest of the text stays the same.
TEST(RecordInfoXml, WritesTheDocumentedExample) {
  RecordInfo layout;
  layout.AddField(u"Id", E_FT_Int32);
  layout.AddField(u"Amount", E_FT_FixedDecimal, 19, 2);
  layout.AddField(u"Name", E_FT_String, 20, 0, Tstr<WChar>(u"File: in.csv"));
  EXPECT_EQ(U(layout.GetRecordXmlMetaData(true)),
            u"<RecordInfo>\n"
            u"\t<Field name=\"Id\" type=\"Int32\"/>\n"
            u"\t<Field name=\"Amount\" scale=\"2\" size=\"19\" type=\"FixedDecimal\"/>\n"
            u"\t<Field name=\"Name\" size=\"20\" source=\"File: in.csv\" type=\"String\"/>\n"
            u"</RecordInfo>\n");
  // Without sources the source attribute goes.
  EXPECT_EQ(U(layout.GetRecordXmlMetaData(false)),
            u"<RecordInfo>\n"
            u"\t<Field name=\"Id\" type=\"Int32\"/>\n"
            u"\t<Field name=\"Amount\" scale=\"2\" size=\"19\" type=\"FixedDecimal\"/>\n"
            u"\t<Field name=\"Name\" size=\"20\" type=\"String\"/>\n"
            u"</RecordInfo>\n");
}

TEST(RecordInfoXml, EmptyAndLockedLayouts) {
  RecordInfo empty;
  // A layout without fields still writes the opening and closing tags, each on its own line.
  EXPECT_EQ(U(empty.GetRecordXmlMetaData()), u"<RecordInfo>\n</RecordInfo>\n");
  RecordInfo locked;
  locked.SetLockIn(true);
  locked.AddField(u"x", E_FT_Bool);
  // LockIn is written only when it is set, and then with a space before the closing bracket. That
  // space is part of the exact form, and the lock test below reads it back.
  EXPECT_EQ(U(locked.GetRecordXmlMetaData()),
            u"<RecordInfo LockIn=\"True\" >\n\t<Field name=\"x\" type=\"Bool\"/>\n</RecordInfo>\n");
}

// Writes a layout, compares the text, reads it into a second layout and writes that one again. The
// second text must equal the first, so repeated saving and loading changes nothing.
TEST(RecordInfoXml, EveryTypeWritesByteForByteAndReadsBack) {
  RecordInfo layout;
  BuildEveryType(layout);
  const Tstr<WChar> xml = layout.GetRecordXmlMetaData(true);
  ASSERT_EQ(U(xml), kEveryTypeXml);

  RecordInfo back;
  TagInfo tag(xml);
  back.InitFromXml(tag);
  // The counts must match before the loop, which takes field i from both layouts.
  ASSERT_EQ(back.NumFields(), layout.NumFields());
  for (unsigned i = 0; i < layout.NumFields(); ++i) {
    const FieldBase* a = layout.GetField(i);
    const FieldBase* b = back.GetField(i);
    const std::u16string name = U(a->GetFieldName());
    EXPECT_EQ(U(b->GetFieldName()), name);
    EXPECT_EQ(b->GetFieldType(), a->GetFieldType()) << i;
    EXPECT_EQ(b->GetSize(), a->GetSize()) << i;
    EXPECT_EQ(b->GetScale(), a->GetScale()) << i;
    // Raw size and offset are not in the text. They are worked out again while reading, so equal
    // values show that a record of one layout fits the other.
    EXPECT_EQ(b->GetRawSize(), a->GetRawSize()) << i;
    EXPECT_EQ(b->GetOffset(), a->GetOffset()) << i;
    EXPECT_EQ(U(b->GetSource()), U(a->GetSource())) << i;
    EXPECT_EQ(U(b->GetDescription()), U(a->GetDescription())) << i;
  }
  EXPECT_TRUE(back == layout);
  EXPECT_EQ(back.GetFixedRecordSize(), layout.GetFixedRecordSize());
  EXPECT_EQ(back.HasVarData(), layout.HasVarData());
  EXPECT_EQ(U(back.GetRecordXmlMetaData(true)), U(xml));
}

// CreateFieldXml writes a line from bare values without building a field, so it accepts types and
// sizes that AddField would refuse.
TEST(RecordInfoXml, FieldLinesAndTheirNumbers) {
  // V_WString sizes are cut to 1073741823, and the comparison is unsigned: 0xFFFFFFFF is cut as
  // well, where a signed one would see -1 and let it through. Other types are not cut, so the same
  // value on a String is printed as -1. A type number outside the list is written as Unknown, with
  // its size.
  struct Case {
    const char* why;
    E_FieldType type;
    uint32_t size;
    int scale;
    const char16_t* line;
  } cases[] = {
      {"unknown writes its size", E_FT_Unknown, 5, 0,
       u"\t<Field name=\"x\" size=\"5\" type=\"Unknown\"/>\n"},
      {"wide text capped", E_FT_V_WString, 2147483647u, 0,
       u"\t<Field name=\"x\" size=\"1073741823\" type=\"V_WString\"/>\n"},
      {"wide text cap compared unsigned", E_FT_V_WString, 0xFFFFFFFFu, 0,
       u"\t<Field name=\"x\" size=\"1073741823\" type=\"V_WString\"/>\n"},
      {"wide text at the cap", E_FT_V_WString, 1073741823u, 0,
       u"\t<Field name=\"x\" size=\"1073741823\" type=\"V_WString\"/>\n"},
      {"narrow text not capped", E_FT_V_String, 2147483647u, 0,
       u"\t<Field name=\"x\" size=\"2147483647\" type=\"V_String\"/>\n"},
      {"size as signed", E_FT_String, 0xFFFFFFFFu, 0,
       u"\t<Field name=\"x\" size=\"-1\" type=\"String\"/>\n"},
      {"no size for dates", E_FT_DateTime, 19, 0, u"\t<Field name=\"x\" type=\"DateTime\"/>\n"},
      {"type beyond the list", static_cast<E_FieldType>(40), 7, 0,
       u"\t<Field name=\"x\" size=\"7\" type=\"Unknown\"/>\n"},
      {"scale zero", E_FT_FixedDecimal, 8, 0,
       u"\t<Field name=\"x\" scale=\"0\" size=\"8\" type=\"FixedDecimal\"/>\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(U(RecordInfo::CreateFieldXml(Tstr<WChar>(u"x"), c.type, c.size, c.scale,
                                           Tstr<WChar>(), Tstr<WChar>())),
              c.line)
        << c.why;
  }

  RecordInfo layout;
  layout.AddField(u"Name", E_FT_String, 4, 0, Tstr<WChar>(u"src"), Tstr<WChar>(u"d"));
  // Prefix and suffix are put around the name in the text only: "in_" + "Name" + "_1". The next
  // call, with both empty, still writes plain "Name".
  EXPECT_EQ(U(RecordInfo::GetFieldXml(*layout.GetField(0), u"in_", u"_1", false)),
            u"\t<Field description=\"d\" name=\"in_Name_1\" size=\"4\" type=\"String\"/>\n");
  EXPECT_EQ(U(RecordInfo::GetFieldXml(*layout.GetField(0), u"", u"", true)),
            u"\t<Field description=\"d\" name=\"Name\" size=\"4\" source=\"src\" "
            u"type=\"String\"/>\n");
}

TEST(RecordInfoXml, OneFieldLineAddsOneField) {
  // The plug-in's way of adding fields: write a line, wrap it, add it.
  RecordInfo layout;
  const Tstr<WChar> line = RecordInfo::CreateFieldXml(
      Tstr<WChar>(u"Big"), E_FT_V_WString, 2147483647u, 0, Tstr<WChar>(u"R-DATA:"), Tstr<WChar>());
  TagInfo tag(line);
  TagInfo field;
  // Finds the field element inside the text and lets the second tag stand for it; AddField takes
  // that tag and not the surrounding one.
  ASSERT_TRUE(MiniXmlParser::FindXmlTag(tag, field, u"Field", false));
  const FieldBase* f = layout.AddField(field, nullptr);
  EXPECT_EQ(f->GetFieldType(), E_FT_V_WString);
  // The size was already cut when the line was written, and reading the lower value leaves it as
  // it is.
  EXPECT_EQ(f->GetSize(), 1073741823);
  EXPECT_EQ(U(f->GetSource()), u"R-DATA:");
  // Adding a field does not use up the tag, so it can be added again. The prefix makes the second
  // name different, and no rename takes place.
  const FieldBase* g = layout.AddField(field, u"p_");
  EXPECT_EQ(U(g->GetFieldName()), u"p_Big");
}

TEST(RecordInfoXml, ReadingIsTolerantOfFormAndOrder) {
  RecordInfo layout;
  // The text mixes forms that all have to work: other elements around the layout, single and
  // double quotes, attributes in another order or unknown, line feeds and tabs between them, a
  // type name in small letters and a separate closing tag. The field behind the closing RecordInfo
  // tag must not be added.
  EXPECT_EQ(ReadInto(layout,
                     u"<?xml version='1.0'?><Meta><RecordInfo>"
                     u"<Field type='Int32' extra='1' name='a'/>"
                     u"<!-- <Field name='c' type='Bool'/> -->"
                     u"<Field\nsize=\"19.2\"\tname=\"b\" type=\"fixeddecimal\"></Field>"
                     u"<Field name='e' type='FixedDecimal' size='7.'/>"
                     u"</RecordInfo><Field name='outside' type='Bool'/></Meta>"),
            u"no error");
  // The four fields are a, the one inside the comment marks, b and e, in the order of the text.
  ASSERT_EQ(layout.NumFields(), 4u);
  EXPECT_EQ(U(layout.GetField(0)->GetFieldName()), u"a");
  EXPECT_EQ(layout.GetField(0)->GetFieldType(), E_FT_Int32);
  EXPECT_EQ(U(layout.GetField(1)->GetFieldName()), u"c");  // a comment is no comment here
  EXPECT_EQ(layout.GetField(2)->GetFieldType(), E_FT_FixedDecimal);
  // A size with a dot holds both numbers: "19.2" gives size 19 and scale 2. In "7." nothing
  // follows the dot, and the scale is 0 without needing a scale attribute.
  EXPECT_EQ(layout.GetField(2)->GetSize(), 19);
  EXPECT_EQ(layout.GetField(2)->GetScale(), 2);
  EXPECT_EQ(layout.GetField(3)->GetSize(), 7);
  EXPECT_EQ(layout.GetField(3)->GetScale(), 0);

  RecordInfo prefixed;
  // The prefix is put in front of the name before the field is added, so the layout knows the
  // field by the long name only.
  EXPECT_EQ(ReadInto(prefixed, u"<RecordInfo><Field name='a' type='Bool'/></RecordInfo>", u"in_"),
            u"no error");
  EXPECT_EQ(U(prefixed.GetField(0)->GetFieldName()), u"in_a");

  // A FixedDecimal with the scale in its size reads as the written form does.
  RecordInfo written, dotted;
  ReadInto(written,
           u"<RecordInfo><Field name='x' size='19' scale='2' type='FixedDecimal'/></RecordInfo>");
  ReadInto(dotted, u"<RecordInfo><Field name='x' size='19.2' type='FixedDecimal'/></RecordInfo>");
  // Both spellings must lead to the same layout, and writing either gives the form with a separate
  // scale.
  EXPECT_TRUE(written == dotted);
  EXPECT_EQ(U(written.GetRecordXmlMetaData()), U(dotted.GetRecordXmlMetaData()));
}

TEST(RecordInfoXml, TextWithoutALayoutAddsNothing) {
  // Fields count only inside a RecordInfo element, and its name must match as a whole:
  // "RecordInfos" is a different element. None of these texts is an error.
  const char16_t* texts[] = {u"", u"<Other><Field name='a' type='Bool'/></Other>",
                             u"<RecordInfos/>"};
  for (const char16_t* t : texts) {
    RecordInfo layout;
    EXPECT_EQ(ReadInto(layout, t), u"no error");
    EXPECT_EQ(layout.NumFields(), 0u);
  }
  RecordInfo layout;
  // A tag that was never given a text is treated like one without a layout.
  layout.InitFromXml(TagInfo());
  EXPECT_EQ(layout.NumFields(), 0u);
}

TEST(RecordInfoXml, BadFieldsFailWithTheirMessages) {
  // A missing size counts as 0, which is why the V_WString without one fails as a field of length
  // 0. For FixedDecimal the scale may be left out only if the size has a dot. An empty type is
  // looked up and reported like an unknown one, while an absent attribute gets its own message.
  struct Case {
    const char16_t* field;
    const char16_t* error;
  } cases[] = {
      {u"<Field name='x' size='19' type='FixedDecimal'/>",
       u"XmlParse Error: the attribute \"scale\" is missing."},
      {u"<Field name='s' size='0' type='String'/>", u"Field: \"s\" is 0 length."},
      {u"<Field name='s' type='V_WString'/>", u"Field: \"s\" is 0 length."},
      {u"<Field name='s' size='-3' type='WString'/>", u"Field: \"s\" is 0 length."},
      {u"<Field name='x' type='Xyz'/>", u"Unknown field type: Xyz"},
      {u"<Field name='x' type=''/>", u"Unknown field type: "},
      {u"<Field name='x'/>", u"XmlParse Error: the attribute \"type\" is missing."},
      {u"<Field type='Bool'/>", u"XmlParse Error: the attribute \"name\" is missing."},
      {u"<Field name='x' size='5' scale='4' type='FixedDecimal'/>",
       u"Field: \"x\" has too large a scale (4) for the precision (5)."},
      {u"<Field name='x' size='10' scale='-2' type='FixedDecimal'/>",
       u"Field: \"x\" has a negative scale (-2)."},
      {u"<Field name='x' type='Bool' bad/>", u"Bad XML in reading the name of an attribute: bad/>"},
  };
  for (const auto& c : cases) {
    RecordInfo layout;
    // Puts a good field on each side of the bad one, to tell what happens before the error from
    // what happens after it.
    std::u16string xml = u"<RecordInfo><Field name='kept' type='Bool'/>" + std::u16string(c.field) +
                         u"<Field name='after' type='Bool'/></RecordInfo>";
    EXPECT_EQ(ReadInto(layout, xml), c.error) << std::string(c.field, c.field + 20);
    // Fields before the bad one stay; reading stopped there.
    ASSERT_EQ(layout.NumFields(), 1u);
    EXPECT_EQ(U(layout.GetField(0)->GetFieldName()), u"kept");
  }
  RecordInfo prefixed;
  Tstr<WChar> text(u"<RecordInfo><Field name='s' type='String'/></RecordInfo>");
  // The message names "in_s", so the prefix is already in place when the length is checked.
  EXPECT_EQ(ErrorText([&] { prefixed.InitFromXml(TagInfo(text), u"in_"); }),
            u"Field: \"in_s\" is 0 length.");
  RecordInfo boolWithoutSize;
  // Bool has a width of its own and needs no size, unlike the text types above.
  EXPECT_EQ(ReadInto(boolWithoutSize, u"<RecordInfo><Field name='b' type='Bool'/></RecordInfo>"),
            u"no error");
}

// The text and the layout each say whether they are locked, and the two must agree. Which message
// appears depends on the side that is locked.
TEST(RecordInfoXml, LockInMustAgree) {
  // "True", "true" and "t" count as set. "1", "False", an empty value and a missing attribute
  // count as clear, so a text with LockIn='1' goes into an unlocked layout without complaint.
  struct Case {
    const char16_t* opening;
    bool layoutLocked;
    const char16_t* error;
  } cases[] = {
      {u"<RecordInfo LockIn=\"True\" >", false,
       u"This tool is not compatible with an In-Database workflow."},
      {u"<RecordInfo LockIn='t'>", false,
       u"This tool is not compatible with an In-Database workflow."},
      {u"<RecordInfo>", true, u"This tool can only be connected to another In-Database tool."},
      {u"<RecordInfo LockIn='False'>", true,
       u"This tool can only be connected to another In-Database tool."},
      {u"<RecordInfo LockIn='true'>", true, u"no error"},
      {u"<RecordInfo LockIn='1'>", false, u"no error"},
      {u"<RecordInfo LockIn=''>", false, u"no error"},
  };
  for (const auto& c : cases) {
    RecordInfo layout;
    layout.SetLockIn(c.layoutLocked);
    std::u16string xml = std::u16string(c.opening) + u"<Field name='a' type='Bool'/></RecordInfo>";
    EXPECT_EQ(ReadInto(layout, xml), c.error) << std::string(c.opening, c.opening + 12);
    // The check comes before the first field is added, so on a mismatch the layout stays empty and
    // not partly filled.
    EXPECT_EQ(layout.NumFields(), std::u16string(c.error) == u"no error" ? 1u : 0u);
  }
  // The check can be skipped.
  RecordInfo layout;
  Tstr<WChar> text(u"<RecordInfo LockIn='True'><Field name='a' type='Bool'/></RecordInfo>");
  // With true as the third argument a locked text is read into an unlocked layout, which the first
  // row of the table shows to be refused otherwise.
  layout.InitFromXml(TagInfo(text), nullptr, true);
  EXPECT_EQ(layout.NumFields(), 1u);

  // A locked layout reads its own text back.
  RecordInfo locked;
  locked.SetLockIn(true);
  locked.AddField(u"x", E_FT_Int16);
  RecordInfo again;
  // InitFromXml compares the flag with the text, so it has to be set before reading; the new
  // layout would otherwise refuse the locked text.
  again.SetLockIn(true);
  Tstr<WChar> lockedXml = locked.GetRecordXmlMetaData();
  again.InitFromXml(TagInfo(lockedXml));
  EXPECT_TRUE(again == locked);
}

// Reading adds to what is there instead of replacing it. The new "a" clashes with the existing one
// and becomes "a2", and it starts at 5, behind the 5 bytes of the Int32.
TEST(RecordInfoXml, ReadingAddsBehindExistingFieldsWithUniqueNames) {
  RecordInfo layout;
  RecordingEngine engine;
  layout.SetGenericEngine(&engine);
  layout.AddField(u"a", E_FT_Int32);
  EXPECT_EQ(ReadInto(layout, u"<RecordInfo><Field name='a' type='Double'/></RecordInfo>"),
            u"no error");
  ASSERT_EQ(layout.NumFields(), 2u);
  EXPECT_EQ(U(layout.GetField(1)->GetFieldName()), u"a2");
  EXPECT_EQ(layout.GetField(1)->GetOffset(), 5);
  // Fields that come from text get the layout's engine just as those added directly do.
  EXPECT_EQ(layout.GetField(1)->GetEngine(), &engine);
}

}  // namespace
