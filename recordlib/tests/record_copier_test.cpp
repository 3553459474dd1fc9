/*
 * Runs RecordCopier against small in-memory layouts and checks values, raw record bytes and
 * reported messages. The usual path is to build a source and a destination layout, fill the source
 * record, register field pairs with Add, call Copy, and read the destination record back. Messages
 * land in a recording engine on either side, so a test can tell a silent result from a reported
 * one and see which layout spoke. Where both layouts have the same fields, whole records are
 * compared byte for byte, which also covers null marks and variable-length data.
 */
#include "recordlib/record_copier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/record_info.h"
#include "recordlib/tests/field_test_support.h"

using namespace KBT;
using KBT::testing_support::RecordingEngine;
using KBT::testing_support::U16;

namespace {

// Types whose width follows from the type itself, such as Int32, Double or Date, are given 0, 0.
// For a decimal, size counts the whole text including the point: size 3, scale 1 just holds "1.0".
struct FieldDef {
  E_FieldType type;
  int size, scale;
};

// A source and a destination layout with engines, and one record of each.
struct Layouts {
  // Fields are named by side and position, S0, S1 and D0, D1. The expected messages begin with
  // these names, so changing the naming breaks their texts.
  Layouts(std::vector<FieldDef> from, std::vector<FieldDef> to) {
    int i = 0;
    for (const FieldDef& f : from)
      source.AddField(WStringNoCase(Tstr<WChar>(u"S") + Tstr<WChar>(i++)), f.type, f.size, f.scale);
    i = 0;
    for (const FieldDef& f : to)
      destination.AddField(WStringNoCase(Tstr<WChar>(u"D") + Tstr<WChar>(i++)), f.type, f.size,
                           f.scale);
    // The engines are passed by address and are members of this object, so a Layouts is built in
    // place in each test and not copied.
    source.SetGenericEngine(&sourceEngine);
    destination.SetGenericEngine(&destinationEngine);
    in = source.CreateRecord();
    out = destination.CreateRecord();
  }
  const RecordData* In() { return in->GetRecord(); }
  // Every type is filled from narrow text, so the field's own parser decides what is stored. The
  // length comes from strlen, so a value with an embedded zero byte can't be set this way.
  void Set(unsigned field, const char* text) {
    source.GetField(field)->SetFromString(in.get(), text, std::strlen(text));
  }
  // Reads through the narrow getter for wide fields too, so one expected text serves both kinds.
  // The "<null>" marker keeps a null apart from an empty string, which comes back as u"".
  std::u16string Out(unsigned field) {
    AStringVal v = destination.GetField(field)->GetAsAString(out->GetRecord());
    return v.isNull ? u"<null>" : U16(std::string(v.value.data, v.value.length).c_str());
  }
  std::string OutBytes() { return Bytes(out.get()); }
  // Takes TotalSize bytes with an explicit length, so zero bytes don't end the string and
  // variable-length data is included. Comparing two results makes sense only for records of equal
  // layout.
  static std::string Bytes(Record* r) {
    const RecordData* d = r->GetRecord();
    return std::string(reinterpret_cast<const char*>(RecordBytes(d)),
                       static_cast<size_t>(r->TotalSize()));
  }

  RecordInfo source, destination;
  RecordingEngine sourceEngine, destinationEngine;
  // Declared last, so the records are released before the layouts that created them.
  SmartPointerRefObj<Record> in, out;
};

std::vector<std::u16string> Msgs(std::initializer_list<const char*> texts) {
  std::vector<std::u16string> out;
  for (const char* t : texts) out.push_back(U16(t));
  return out;
}

// Pairs are added forwards and then backwards; both must give the source record's exact bytes.
// Field 1 is null, so its null mark is part of the comparison.
TEST(RecordCopier, IdenticalFieldsCopyTheirBytesInAnyAddOrder) {
  const std::vector<std::vector<std::pair<int, int>>> orders = {{{0, 0}, {1, 1}}, {{1, 1}, {0, 0}}};
  for (const auto& order : orders) {
    // Built anew for each order, so the second pass can't succeed on bytes left by the first.
    Layouts l({{E_FT_Int32, 0, 0}, {E_FT_Double, 0, 0}}, {{E_FT_Int32, 0, 0}, {E_FT_Double, 0, 0}});
    l.Set(0, "7");
    l.source.GetField(1)->SetNull(l.in.get());
    RecordCopier copier(&l.source, &l.destination);
    for (const auto& p : order) copier.Add(p.first, p.second);
    copier.Copy(l.out.get(), l.In());
    EXPECT_EQ(l.OutBytes(), Layouts::Bytes(l.in.get()));  // the null byte travels too
    EXPECT_EQ(l.Out(1), u"<null>");
  }
}

// Fields 0 and 1 match in type but trade places, so copying the record as one block would give 1,
// 2 where 2, 1 is expected. Field 2 goes straight across beside them.
TEST(RecordCopier, SwappedIdenticalFieldsLandInTheirPlaces) {
  Layouts l({{E_FT_Int32, 0, 0}, {E_FT_Int32, 0, 0}, {E_FT_String, 3, 0}},
            {{E_FT_Int32, 0, 0}, {E_FT_Int32, 0, 0}, {E_FT_String, 3, 0}});
  l.Set(0, "1");
  l.Set(1, "2");
  l.Set(2, "abc");
  RecordCopier copier(&l.source, &l.destination);
  copier.Add(0, 1);
  copier.Add(1, 0);
  copier.Add(2, 2);
  copier.Copy(l.out.get(), l.In());
  EXPECT_EQ(l.Out(0), u"2");
  EXPECT_EQ(l.Out(1), u"1");
  EXPECT_EQ(l.Out(2), u"abc");
}

// One row is one source field copied into one destination field. The why text is printed on
// failure, since all rows share the same checks.
struct ConversionCase {
  const char* why;
  FieldDef from;
  const char* input;  // null: the source is null
  FieldDef to;
  // Decimal separator for the text side of a conversion. With ',' the double 1.5 becomes "1,5" and
  // the text "2,75" becomes the decimal 2.75, while the integer 1234 stays "1234".
  char separator;
  const char* expected;  // null: the destination is null
  // Expected conversion texts at the destination engine, in order. An empty list demands silence,
  // so an unexpected message fails the row.
  std::vector<std::u16string> destinationMessages;
};

// Three outcomes are told apart: a lossy conversion stores a value and reports, a failed one
// stores null and reports, and a null source stores null without a message.
TEST(RecordCopier, ConversionsAsTheTableSays) {
  // Rounding goes to the nearest value: 12.345 at scale 2 gives 12.35, although the message says
  // truncated, and 2.5 into Int64 gives 3. 12345678901 at scale 2 needs 11 digits, a point and 2
  // decimals, 14 characters against a size of 10, so it ends as null. A date reaches a decimal as
  // text and fails to parse there.
  const ConversionCase cases[] = {
      {"shorter string",
       {E_FT_String, 10, 0},
       "abcdefgh",
       {E_FT_String, 5, 0},
       '.',
       "abcde",
       Msgs({"D0: \"abcdefgh\" was truncated"})},
      {"narrow to wide var",
       {E_FT_V_String, 20, 0},
       "h\xe9llo",
       {E_FT_V_WString, 20, 0},
       '.',
       "h\xe9llo",
       {}},
      {"decimal of another scale",
       {E_FT_FixedDecimal, 10, 3},
       "12.345",
       {E_FT_FixedDecimal, 10, 2},
       '.',
       "12.35",
       Msgs({"D0: \"12.345\" has too many digits after the decimal and was truncated."})},
      {"bool true into decimal",
       {E_FT_Bool, 0, 0},
       "T",
       {E_FT_FixedDecimal, 10, 2},
       '.',
       "1.00",
       {}},
      {"bool false into decimal",
       {E_FT_Bool, 0, 0},
       "F",
       {E_FT_FixedDecimal, 10, 2},
       '.',
       "0.00",
       {}},
      {"bool into narrow decimal",
       {E_FT_Bool, 0, 0},
       "T",
       {E_FT_FixedDecimal, 3, 1},
       '.',
       "1.0",
       {}},
      {"int32 into decimal",
       {E_FT_Int32, 0, 0},
       "42",
       {E_FT_FixedDecimal, 10, 2},
       '.',
       "42.00",
       {}},
      {"int16 into decimal", {E_FT_Int16, 0, 0}, "-3", {E_FT_FixedDecimal, 10, 1}, '.', "-3.0", {}},
      {"int64 into decimal",
       {E_FT_Int64, 0, 0},
       "12345678901",
       {E_FT_FixedDecimal, 10, 2},
       '.',
       nullptr,
       Msgs({"D0: \"12345678901\" does not fit in Fixed Decimal 10.2"})},
      {"double into decimal",
       {E_FT_Double, 0, 0},
       "2.5",
       {E_FT_FixedDecimal, 10, 2},
       '.',
       "2.50",
       {}},
      {"text into decimal",
       {E_FT_String, 10, 0},
       "3.25",
       {E_FT_FixedDecimal, 10, 2},
       '.',
       "3.25",
       {}},
      {"bad text into decimal",
       {E_FT_String, 10, 0},
       "x",
       {E_FT_FixedDecimal, 10, 2},
       '.',
       nullptr,
       Msgs({"D0: \"x\" is not a valid FixedDecimal. FixedDecimal values must be of the form: "
             "-nnn.nn"})},
      {"date into decimal as text",
       {E_FT_Date, 0, 0},
       "2020-01-01",
       {E_FT_FixedDecimal, 12, 2},
       '.',
       nullptr,
       Msgs({"D0: \"2020-01-01\" is not a valid FixedDecimal. FixedDecimal values must be of the "
             "form: -nnn.nn"})},
      {"double into text", {E_FT_Double, 0, 0}, "1.5", {E_FT_String, 10, 0}, '.', "1.5", {}},
      {"int into double", {E_FT_Int32, 0, 0}, "7", {E_FT_Double, 0, 0}, '.', "7", {}},
      {"int into bool", {E_FT_Int32, 0, 0}, "5", {E_FT_Bool, 0, 0}, '.', "True", {}},
      {"double into int64", {E_FT_Double, 0, 0}, "2.5", {E_FT_Int64, 0, 0}, '.', "3", {}},
      {"text into date",
       {E_FT_String, 20, 0},
       "2020-01-01",
       {E_FT_Date, 0, 0},
       '.',
       "2020-01-01",
       {}},
      {"bad text into date",
       {E_FT_String, 20, 0},
       "2020-13-01",
       {E_FT_Date, 0, 0},
       '.',
       nullptr,
       Msgs({"D0: \"2020-13-01\" is not a valid Date"})},
      {"date time into time",
       {E_FT_DateTime, 0, 0},
       "2020-01-01 10:11:12",
       {E_FT_Time, 0, 0},
       '.',
       "10:11:12",
       {}},
      {"null into int", {E_FT_String, 10, 0}, nullptr, {E_FT_Int32, 0, 0}, '.', nullptr, {}},
      {"null into decimal",
       {E_FT_Double, 0, 0},
       nullptr,
       {E_FT_FixedDecimal, 10, 2},
       '.',
       nullptr,
       {}},
      {"null into wide", {E_FT_Int32, 0, 0}, nullptr, {E_FT_V_WString, 10, 0}, '.', nullptr, {}},
      {"empty text stays empty", {E_FT_String, 10, 0}, "", {E_FT_V_String, 10, 0}, '.', "", {}},
      {"comma: double into text", {E_FT_Double, 0, 0}, "1.5", {E_FT_String, 10, 0}, ',', "1,5", {}},
      {"comma: decimal into wide",
       {E_FT_FixedDecimal, 10, 2},
       "1.25",
       {E_FT_V_WString, 10, 0},
       ',',
       "1,25",
       {}},
      {"comma: text into decimal",
       {E_FT_String, 10, 0},
       "2,75",
       {E_FT_FixedDecimal, 10, 2},
       ',',
       "2.75",
       {}},
      {"comma: text into double", {E_FT_String, 10, 0}, "2,5", {E_FT_Double, 0, 0}, ',', "2.5", {}},
      {"comma: int into text unchanged",
       {E_FT_Int32, 0, 0},
       "1234",
       {E_FT_String, 10, 0},
       ',',
       "1234",
       {}},
  };
  for (const ConversionCase& c : cases) {
    Layouts l({c.from}, {c.to});
    // Something in the destination first, so a null result shows.
    if (c.to.type == E_FT_Bool) {
      // False, because the Bool row expects True; a copy that did nothing would show.
      l.destination.GetField(0)->SetFromBool(l.out.get(), false);
    } else if (c.to.type >= E_FT_Date && c.to.type <= E_FT_DateTime) {
      // The branch relies on the date, time and date-time types lying together in the enum. 19 is
      // the length of the literal, 10 for the date, 1 for the space and 8 for the time.
      l.destination.GetField(0)->SetFromString(l.out.get(), "2000-01-01 00:00:00", 19);
    } else {
      l.destination.GetField(0)->SetFromString(l.out.get(), "1", 1);
    }
    // Only a null pointer makes the source null. An empty string is set as a value, which the
    // "empty text stays empty" row depends on.
    if (c.input) {
      l.Set(0, c.input);
    } else {
      l.source.GetField(0)->SetNull(l.in.get());
    }
    // Drops whatever the preset above reported, so only messages from the copy are compared.
    l.destinationEngine.messages.clear();
    // The third argument is the quiet flag. It must be false here, or same-type rows such as
    // "shorter string" would lose their expected message.
    RecordCopier copier(&l.source, &l.destination, false, c.separator);
    copier.Add(0, 0);
    copier.Copy(l.out.get(), l.In());
    EXPECT_EQ(l.Out(0), c.expected ? U16(c.expected) : u"<null>") << c.why;
    EXPECT_EQ(l.destinationEngine.ConversionTexts(), c.destinationMessages) << c.why;
  }
}

// A source value longer than its own size, as a damaged or foreign record
// may carry: written straight into the slot.
void PutVarData(Layouts& l, unsigned field, const std::string& bytes) {
  // The length counts bytes for wide fields too, where two bytes make one character.
  WriteVarDataSlot(l.in.get(), l.source.GetField(field)->GetOffset(), bytes.data(), bytes.size());
}

// The same 600 bytes are copied along two paths, between equal fields and from a wider field, and
// both must leave the same record and the same message.
TEST(RecordCopier, OverlongVarDataIsCutAndReportedAsAConversionWould) {
  struct Case {
    E_FieldType type;
    int size;
  } cases[] = {{E_FT_V_String, 10}, {E_FT_V_WString, 10}, {E_FT_V_String, 150}};
  // 600 bytes exceed each destination size below but stay within the wider source's 1000, also as
  // 300 wide characters, so only the equal-size source is overlong.
  std::string value;
  for (int i = 0; i < 600; ++i) value += static_cast<char>('a' + i % 26);
  for (const Case& c : cases) {
    // Same type and size: a var-data step.
    Layouts same({{c.type, c.size, 0}}, {{c.type, c.size, 0}});
    PutVarData(same, 0, value);
    RecordCopier sameCopier(&same.source, &same.destination);
    sameCopier.Add(0, 0);
    sameCopier.Copy(same.out.get(), same.In());

    // A wider source of the same type: a conversion step over the same value.
    Layouts wider({{c.type, 1000, 0}}, {{c.type, c.size, 0}});
    PutVarData(wider, 0, value);
    RecordCopier widerCopier(&wider.source, &wider.destination);
    widerCopier.Add(0, 0);
    widerCopier.Copy(wider.out.get(), wider.In());

    // Both destinations have the same single field, so their whole records can be compared.
    EXPECT_EQ(same.OutBytes(), wider.OutBytes()) << int(c.type) << " " << c.size;
    EXPECT_EQ(same.destinationEngine.ConversionTexts(), wider.destinationEngine.ConversionTexts());
    // Together with the comparison above, this proves one message on each path; two empty lists
    // would also have been equal.
    ASSERT_EQ(same.destinationEngine.ConversionTexts().size(), 1u);
    // The limit is in bytes, so the same prefix check fits narrow and wide fields.
    const int maxBytes = same.destination.GetField(0)->GetMaxBytes();
    BlobVal cut = same.destination.GetField(0)->GetAsBlob(same.out->GetRecord());
    EXPECT_EQ(std::string(static_cast<const char*>(cut.value.data), cut.value.length),
              value.substr(0, static_cast<size_t>(maxBytes)));
  }
}

// Crosses three variable-length types with null and with lengths 0, 2 and 500, so that each form a
// slot can take is copied for each type.
TEST(RecordCopier, VarDataValuesOfEveryEncoding) {
  const std::string empty, two("ab"), long500(500, 'x');
  struct Case {
    const char* why;
    const std::string* value;  // null: the source is null
  } cases[] = {{"null", nullptr}, {"empty", &empty}, {"inline", &two}, {"item", &long500}};
  for (E_FieldType type : {E_FT_V_String, E_FT_Blob, E_FT_SpatialObj}) {
    for (const Case& c : cases) {
      // The leading Int32 exists only in the source, so the value's slot has different offsets in
      // the two records.
      Layouts l({{E_FT_Int32, 0, 0}, {type, 1000, 0}}, {{type, 1000, 0}});
      l.Set(0, "9");
      const int offset = l.source.GetField(1)->GetOffset();
      if (c.value) {
        // An empty std::string still has a non-null data pointer, which is what separates this
        // write from the null one below.
        WriteVarDataSlot(l.in.get(), offset, c.value->data(), c.value->size());
      } else {
        WriteVarDataSlot(l.in.get(), offset, nullptr, 0);
      }
      RecordCopier copier(&l.source, &l.destination);
      // Add takes the destination index first, then the source index. The destination here has
      // only field 0, and the value sits in source field 1.
      copier.Add(0, 1);
      copier.Copy(l.out.get(), l.In());
      const FieldBase* d = l.destination.GetField(0);
      // Reads the slot directly, so text, blob and spatial values go through one check without a
      // getter of their own.
      const VarDataValue got = ReadVarDataSlot(l.out->GetRecord(), d->GetOffset());
      EXPECT_EQ(got.isNull, c.value == nullptr) << c.why << " " << int(type);
      if (c.value) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data), got.length), *c.value)
            << c.why << " " << int(type);
      }
      EXPECT_TRUE(l.destinationEngine.messages.empty());
    }
  }
}

// Variable-length items must be laid out by destination field, not by the order of Add calls.
// Otherwise equal values could give different record bytes.
TEST(RecordCopier, VarDataItemsComeInFieldOrderWhateverTheAddOrder) {
  const std::vector<std::vector<std::pair<int, int>>> orders = {
      {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
      {{3, 3}, {2, 2}, {1, 1}, {0, 0}},
      {{2, 2}, {0, 0}, {3, 3}, {1, 1}},
  };
  // Holds copies of the bytes, because each Layouts and its records end with their loop pass.
  std::vector<std::string> results;
  for (const auto& order : orders) {
    // Two var-data steps (same fields) and two conversion steps into var data.
    Layouts l({{E_FT_V_String, 100, 0},
               {E_FT_V_String, 100, 0},
               {E_FT_String, 20, 0},
               {E_FT_V_WString, 100, 0}},
              {{E_FT_V_String, 100, 0},
               {E_FT_V_String, 100, 0},
               {E_FT_V_String, 20, 0},
               {E_FT_V_String, 50, 0}});
    l.Set(0, "first value");
    l.Set(1, "second value");
    l.Set(2, "third value");
    l.Set(3, "fourth value");
    RecordCopier copier(&l.source, &l.destination);
    for (const auto& p : order) copier.Add(p.first, p.second);
    copier.Copy(l.out.get(), l.In());
    EXPECT_EQ(l.Out(0), u"first value");
    EXPECT_EQ(l.Out(3), u"fourth value");
    results.push_back(l.OutBytes());
  }
  // Equality across the three orders shows the layout is stable; the position checks below show
  // that the shared order is the field order.
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
  const std::string& bytes = results[0];
  EXPECT_LT(bytes.find("first value"), bytes.find("second value"));
  EXPECT_LT(bytes.find("second value"), bytes.find("third value"));
}

// Pair 0 is String to String and gets cut, pair 1 is String to Int32. With quiet on, only the
// first loses its reporting.
TEST(RecordCopier, QuietSilencesSameTypeConversionsOnly) {
  Layouts l({{E_FT_String, 10, 0}, {E_FT_String, 10, 0}},
            {{E_FT_String, 5, 0}, {E_FT_Int32, 0, 0}});
  l.Set(0, "abcdefgh");
  l.Set(1, "12x");
  RecordCopier copier(&l.source, &l.destination, true);
  copier.Add(0, 0);
  copier.Add(1, 1);
  copier.Copy(l.out.get(), l.In());
  EXPECT_EQ(l.Out(0), u"abcde");
  EXPECT_EQ(l.Out(1), u"12");
  // Empty for two reasons: the cut of pair 0 is silenced, while the trouble with "12x" is reported
  // on the source side.
  EXPECT_TRUE(l.destinationEngine.ConversionTexts().empty());
  // Quiet works by taking the engine off the destination field. That changes the layout itself, so
  // code that uses the same RecordInfo afterwards finds the field without an engine.
  EXPECT_FALSE(l.destination.GetField(0)->HasEngine());
  EXPECT_TRUE(l.destination.GetField(1)->HasEngine());
  // The source's getter still reports its own lossy parse.
  EXPECT_EQ(l.sourceEngine.ConversionTexts(), Msgs({"S1: 12x lost information in translation"}));
}

// Adding stays possible after DoneAdding. Copy is called without a second DoneAdding, so it must
// take in the late pair by itself.
TEST(RecordCopier, PairsAddedAfterCompilingJoinTheSteps) {
  Layouts l({{E_FT_Int32, 0, 0}, {E_FT_Int32, 0, 0}}, {{E_FT_Int32, 0, 0}, {E_FT_Int32, 0, 0}});
  l.Set(0, "1");
  l.Set(1, "2");
  RecordCopier copier(&l.source, &l.destination);
  copier.Add(0, 0);
  copier.DoneAdding();
  copier.Add(1, 1);
  copier.Copy(l.out.get(), l.In());
  EXPECT_EQ(l.OutBytes(), Layouts::Bytes(l.in.get()));
  // Copying again runs the same steps.
  l.Set(1, "3");
  // Only the source value has changed since the first copy, so the result must come from the
  // record passed now, not from values kept by the copier.
  copier.Copy(l.out.get(), l.In());
  EXPECT_EQ(l.Out(1), u"3");
}

// A field type the copier does not write.
class UnknownField : public FieldBase {
 public:
  // A record with just this field is 4 bytes long; the fill and the final comparison in the test
  // below count on that.
  explicit UnknownField(WStringNoCase name)
      : FieldBase(std::move(name), E_FT_Unknown, 4, false, 4, 0) {}
  SmartPointerRefObj<FieldBase> Copy() const override { return new UnknownField(name_); }
  Int32Val GetAsInt32(const RecordData*) const override { return {true, 0}; }
  AStringVal GetAsAString(const RecordData*) const override { return {true, {0, nullptr}}; }
  WStringVal GetAsWString(const RecordData*) const override { return {true, {0, nullptr}}; }
  // This and the other setters fail the running test when called, so a write through the field is
  // noticed even if the bytes would end up unchanged.
  void SetFromInt32(Record*, int) const override { ADD_FAILURE(); }
  void SetFromInt64(Record*, long long) const override { ADD_FAILURE(); }
  void SetFromDouble(Record*, double) const override { ADD_FAILURE(); }
  void SetFromString(Record*, const char*, unsigned long long) const override { ADD_FAILURE(); }
  void SetFromString(Record*, const WChar*, unsigned long long) const override { ADD_FAILURE(); }
  using FieldBase::SetFromString;
  bool GetNull(const RecordData*) const override { return false; }
  void SetNull(Record*) const override { ADD_FAILURE(); }
};

TEST(RecordCopier, UnknownDestinationIsLeftAlone) {
  RecordInfo source, destination;
  source.AddField(u"s", E_FT_Int32);
  destination.AddField(SmartPointerRefObj<FieldBase>(new UnknownField(u"u")));
  SmartPointerRefObj<Record> in = source.CreateRecord();
  SmartPointerRefObj<Record> out = destination.CreateRecord();
  source.GetField(0)->SetFromInt32(in.get(), 5);
  // A pattern that differs from zeroed memory and from the source value 5, so clearing or copying
  // over the field would both show.
  std::memset(out->GetWritableRecord(), 0xAB, 4);
  RecordCopier copier(&source, &destination);
  copier.Add(0, 0);
  copier.Copy(out.get(), in->GetRecord());
  // The expected string has exactly 4 bytes, so this also checks that the record hasn't grown.
  EXPECT_EQ(Layouts::Bytes(out.get()), std::string(4, '\xAB'));
}

TEST(RecordCopier, SetDestToNullAndDecimalSeparatorSwap) {
  Layouts l(
      {{E_FT_Int32, 0, 0}},
      {{E_FT_Int32, 0, 0}, {E_FT_V_String, 10, 0}, {E_FT_FixedDecimal, 8, 2}, {E_FT_Date, 0, 0}});
  RecordCopier copier(&l.source, &l.destination);
  // No pair has been added, yet all four destination fields must become null: the call covers the
  // whole layout, not just paired fields.
  copier.SetDestToNull(l.out.get());
  for (unsigned i = 0; i < l.destination.NumFields(); ++i) EXPECT_EQ(l.Out(i), u"<null>") << i;

  // The first case needs a true exchange. Replacing ',' by '.' and then '.' by ',' would turn
  // "1.234,5" into "1,234,5".
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"1.234,5", "1,234.5"}, {"", ""}, {"no separators", "no separators"}};
  for (const auto& c : cases) {
    AStringVal text{false, {static_cast<uint32_t>(std::strlen(c.in)), c.in}};
    // The result is returned by reference, so it is compared before the next call to the copier.
    const Tstr<char>& swapped = copier.ConvertDecimalSep(text);
    EXPECT_EQ(std::string(swapped.c_str(), swapped.Length()), c.out);
  }
}

}  // namespace
