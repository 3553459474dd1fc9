/*
 * Checks how a layout of typed fields is built, changed, copied and used to create and fill
 * records. A test typically adds fields to a RecordInfo, lets a RecordingEngine collect its
 * messages, and compares offsets, sizes, names and error texts with values worked out by hand. The
 * reading tests go further: bytes pass through MemoryFile into RecordInfo::Read, which fills a
 * Record made by CreateRecord of the same layout, and the field getters then take the values out.
 * Most refusal tests also look at the layout or record afterwards, since a failed call must leave
 * it usable.
 */
#include "recordlib/record_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/tests/field_test_support.h"

using namespace KBT;
using KBT::testing_support::RecordingEngine;
using KBT::testing_support::U16;

namespace {

std::u16string Msg(const Error& e) {
  return U16(e.GetMessage());
}

// Reads the name from the field object itself and not from the name index, so a test can compare
// the two by also asking GetFieldNum.
std::u16string NameOf(const RecordInfo& info, unsigned i) {
  return U16(info.GetField(i)->GetFieldName());
}

// Counts MT_Warning entries alone. Tests compare this with the size of the whole message list to
// show that nothing of another kind was reported.
int Warnings(const RecordingEngine& e) {
  int n = 0;
  for (const auto& m : e.messages)
    if (m.first == MT_Warning) ++n;
  return n;
}

// One row of the type table: what is passed to AddField, then what the built field must report.
// The size carried and the bytes taken differ: a WString of size 7 carries 7 but takes 2 x 7 + 1 =
// 15 bytes.
struct TypeCase {
  E_FieldType type;
  int size, scale;
  int raw;        // bytes in the fixed part
  int builtSize;  // size the field carries
  int builtScale;
  bool var;
};

// Adds one field of each listed type to a single layout and keeps a running sum of their raw
// sizes, so each field's offset is checked against everything that came before it.
TEST(RecordInfo, FieldsOfEveryTypeAtTheirOffsets) {
  // Types with a fixed width ignore the size given: Bool is passed 99 and carries 1, Date is
  // passed 3 and carries 10. Types without a scale report -1 whatever was passed, as String does
  // for 5. Fixed types other than Bool take one byte more than their value, such as FixedDecimal
  // 19 in 20 bytes, while types with variable data take a 4-byte slot.
  const TypeCase cases[] = {
      {E_FT_Bool, 99, 9, 1, 1, 0, false},
      {E_FT_Byte, 99, 9, 2, 1, -1, false},
      {E_FT_Int16, 0, 0, 3, 2, -1, false},
      {E_FT_Int32, 0, 0, 5, 4, -1, false},
      {E_FT_Int64, 0, 0, 9, 8, -1, false},
      {E_FT_FixedDecimal, 19, 2, 20, 19, 2, false},
      {E_FT_Float, 3, 3, 5, 4, -1, false},
      {E_FT_Double, 0, 0, 9, 8, -1, false},
      {E_FT_String, 20, 5, 21, 20, -1, false},
      {E_FT_WString, 7, 0, 15, 7, -1, false},
      {E_FT_V_String, 100, 0, 4, 100, -1, true},
      {E_FT_V_WString, 50, 0, 4, 50, -1, true},
      {E_FT_Date, 3, 0, 11, 10, -1, false},
      {E_FT_Time, 0, 0, 9, 8, -1, false},
      {E_FT_DateTime, 100, 0, 20, 19, -1, false},
      {E_FT_Blob, 0, 0, 4, 2147483647, 0, true},
      {E_FT_SpatialObj, 5, 5, 4, 2147483647, 0, true},
  };
  RecordInfo info;
  RecordingEngine engine;
  info.SetGenericEngine(&engine);
  int offset = 0;
  unsigned i = 0;
  for (const auto& c : cases) {
    // The type's own name serves as the field name. It must differ from row to row, or the field
    // would be renamed, the lookup by name below would miss it and the engine would hold a
    // warning.
    Tstr<WChar> name = GetNameFromFieldType(c.type);
    const FieldBase* f =
        info.AddField(name, c.type, c.size, c.scale, Tstr<WChar>(u"src"), Tstr<WChar>(u"desc"));
    // AddField returns the very field object the layout holds, not a copy. A null or different
    // pointer ends the test here, before the checks below use it.
    ASSERT_EQ(f, info.GetField(i));
    EXPECT_EQ(f->GetFieldType(), c.type) << U16(name).size();
    EXPECT_EQ(f->GetOffset(), offset) << i;
    EXPECT_EQ(f->GetRawSize(), c.raw) << i;
    EXPECT_EQ(f->GetSize(), c.builtSize) << i;
    EXPECT_EQ(f->GetScale(), c.builtScale) << i;
    EXPECT_EQ(f->IsVarData(), c.var) << i;
    EXPECT_EQ(f->GetFieldNum(), static_cast<int>(i));
    EXPECT_EQ(f->GetEngine(), &engine);
    EXPECT_EQ(U16(f->GetSource()), u"src");
    EXPECT_EQ(U16(f->GetDescription()), u"desc");
    EXPECT_EQ(info.GetFieldNum(name), static_cast<int>(i));
    // Fields lie back to back without padding. The sums run 1, 3, 6, 11, 20, 40 and so on, up to
    // 146 for the whole table.
    offset += c.raw;
    ++i;
  }
  EXPECT_EQ(info.GetFixedRecordSize(), offset);
  EXPECT_TRUE(info.HasVarData());
  EXPECT_TRUE(engine.messages.empty());
  // Every field writes and reads back through one record of the layout.
  SmartPointerRefObj<Record> rec = info.CreateRecord();
  rec->Reset();
  // All fields are set to null before the first one is checked, so a setter that wrote outside its
  // own bytes would spoil a neighbour and show up in the second loop.
  for (unsigned k = 0; k < info.NumFields(); ++k) info.GetField(k)->SetNull(rec.get());
  for (unsigned k = 0; k < info.NumFields(); ++k)
    EXPECT_TRUE(info.GetField(k)->GetNull(rec->GetRecord())) << k;
}

// The same rule with numbers small enough to follow: Int32 takes 5 bytes, String 20 takes 21 and
// Double takes 9, which gives offsets 0, 5 and 26 and a size of 35.
TEST(RecordInfo, OffsetsOfASmallLayout) {
  RecordInfo info;
  info.AddField(u"Id", E_FT_Int32);
  info.AddField(u"Name", E_FT_String, 20);
  info.AddField(u"Amount", E_FT_Double);
  EXPECT_EQ(info.GetField(0)->GetOffset(), 0);
  EXPECT_EQ(info.GetField(1)->GetOffset(), 5);
  EXPECT_EQ(info.GetField(2)->GetOffset(), 26);
  EXPECT_EQ(info.GetFixedRecordSize(), 35);
  EXPECT_FALSE(info.HasVarData());
  // Adding to a layout that has already been measured moves nothing: the 4-byte slot goes at the
  // old end, 35, and the size becomes 39. One such field is enough to turn HasVarData on.
  info.AddField(u"Note", E_FT_V_String, 100);
  EXPECT_EQ(info.GetField(3)->GetOffset(), 35);
  EXPECT_EQ(info.GetFixedRecordSize(), 39);
  EXPECT_TRUE(info.HasVarData());
}

// The expected names are those after the last field has been added, by position. A later request
// can change an earlier field's name, so they need not match what a field was called at first.
struct NameCase {
  const char* name;
  std::vector<std::u16string> requested;
  std::vector<std::u16string> expected;
  int warnings;
};

// Runs lists of requested names through fresh layouts. A clash is found without regard to case,
// and the new name keeps the spelling of the request: after "a", "A" becomes "A2", and the next
// "a" finds that taken and becomes "a3".
TEST(RecordInfo, UniqueNames) {
  std::u16string long255(255, u'n');
  // A name of two or more characters that ends in a single digit from 2 to 8 counts on, so
  // "Amount5" gives "Amount6"; other clashes get "2" or "_2" appended. A name already 255
  // characters long loses its last one to make room. In the takeover row the third field asks for
  // "Amount2" outright, so the second, which had only been given that name, moves to "Amount3",
  // and the whole row still warns once. An empty request gets "Field_" and its position from 1,
  // without a warning.
  const NameCase cases[] = {
      {"case variants", {u"a", u"A", u"a"}, {u"a", u"A2", u"a3"}, 2},
      {"empty names", {u"", u"", u""}, {u"Field_1", u"Field_2", u"Field_3"}, 0},
      {"empty after others", {u"x", u"", u"Field_2"}, {u"x", u"Field_2", u"Field_3"}, 1},
      {"counting up to 9 and on",
       {u"Amount", u"Amount", u"Amount", u"Amount", u"Amount", u"Amount", u"Amount", u"Amount",
        u"Amount", u"Amount", u"Amount"},
       {u"Amount", u"Amount2", u"Amount3", u"Amount4", u"Amount5", u"Amount6", u"Amount7",
        u"Amount8", u"Amount9", u"Amount9_2", u"Amount9_3"},
       10},
      {"digit 2 to 8 counts on", {u"Amount5", u"Amount5"}, {u"Amount5", u"Amount6"}, 1},
      {"digit 1", {u"Amount1", u"Amount1"}, {u"Amount1", u"Amount1_2"}, 1},
      {"digit 9", {u"Amount9", u"Amount9"}, {u"Amount9", u"Amount9_2"}, 1},
      {"digit 0", {u"Amount0", u"Amount0"}, {u"Amount0", u"Amount0_2"}, 1},
      {"two digits", {u"Q12", u"Q12"}, {u"Q12", u"Q12_2"}, 1},
      {"one digit", {u"7", u"7"}, {u"7", u"7_2"}, 1},
      {"one letter", {u"x", u"x"}, {u"x", u"x2"}, 1},
      {"digit before a letter", {u"A1b", u"A1b"}, {u"A1b", u"A1b2"}, 1},
      {"long name", {long255, long255}, {long255, std::u16string(254, u'n') + u"2"}, 1},
      {"takes over a generated name",
       {u"Amount", u"Amount", u"Amount2"},
       {u"Amount", u"Amount3", u"Amount2"},
       1},
  };
  for (const auto& c : cases) {
    // Layout and engine are new for each row, because names or messages left from an earlier row
    // would change both the numbering and the counts.
    RecordInfo info;
    RecordingEngine engine;
    info.SetGenericEngine(&engine);
    for (const auto& n : c.requested) info.AddField(n.c_str(), E_FT_Int32);
    // Stops the test on a wrong count, since the loop below uses the same index for the expected
    // list.
    ASSERT_EQ(info.NumFields(), c.expected.size()) << c.name;
    for (unsigned i = 0; i < info.NumFields(); ++i) {
      EXPECT_EQ(NameOf(info, i), c.expected[i]) << c.name << " #" << i;
      // The field's own name and the index must agree after each rename. This lookup would fail if
      // a takeover changed the field but left its old entry in the index.
      EXPECT_EQ(info.GetFieldNum(c.expected[i].c_str()), static_cast<int>(i))
          << c.name << " #" << i;
    }
    // The two counts together show that renaming produces warnings and no messages of another
    // type.
    EXPECT_EQ(Warnings(engine), c.warnings) << c.name;
    EXPECT_EQ(engine.messages.size(), static_cast<size_t>(c.warnings)) << c.name;
  }
}

TEST(RecordInfo, DuplicateWarningText) {
  RecordInfo info;
  RecordingEngine engine;
  info.SetGenericEngine(&engine);
  info.AddField(u"Qty", E_FT_Int32);
  info.AddField(u"QTY", E_FT_Int32);
  // The first field adds no message. The text checked below quotes the name as the second field
  // asked for it, "QTY", and neither the earlier spelling nor the name it ends up with.
  ASSERT_EQ(engine.messages.size(), 1u);
  EXPECT_EQ(engine.messages[0].first, MT_Warning);
  EXPECT_EQ(engine.messages[0].second,
            u"There were multiple fields named \"QTY\".  The duplicate was renamed.");
  // Without an engine: renamed, silently.
  RecordInfo quiet;
  quiet.AddField(u"a", E_FT_Bool);
  quiet.AddField(u"a", E_FT_Bool);
  EXPECT_EQ(NameOf(quiet, 1), u"a2");
}

// With 999 fields asking for "x", the names that can be generated from it are used up and the next
// request throws. The message counts fields from 1, so the refused one is number 1000 though its
// index would have been 999.
TEST(RecordInfo, NineHundredNinetyNineAttemptsFail) {
  RecordInfo info;
  for (int i = 0; i < 999; ++i) info.AddField(u"x", E_FT_Bool);
  try {
    info.AddField(u"x", E_FT_Bool);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(Msg(e),
              u"Could not generate a unique name for field <x>, number 1000, after attempting 999 "
              u"generated names");
  }
  // The refused field must leave neither an entry nor bytes behind. A Bool takes 1 byte, so 999
  // fields make 999 bytes.
  EXPECT_EQ(info.NumFields(), 999u);
  EXPECT_EQ(info.GetFixedRecordSize(), 999);
}

// A rename that cannot find a unique name is refused, and the field keeps its
// old name in the index: it is still found, and no later field can take it.
TEST(RecordInfo, RefusedRenameKeepsTheOldName) {
  // The loop uses up what can be generated from "x". The field "y" then sits at index 999 and is
  // the one whose rename must fail.
  RecordInfo info;
  for (int i = 0; i < 999; ++i) info.AddField(u"x", E_FT_Bool);
  info.AddField(u"y", E_FT_Bool);
  // The unsigned literal selects the overload that takes an index; the other overload finds the
  // field by its name.
  EXPECT_THROW(info.RenameField(999u, u"x"), Error);
  EXPECT_EQ(NameOf(info, 999), u"y");
  EXPECT_EQ(info.GetFieldNum(u"y"), 999);
  // The list of requested names must stay unchanged too, because it decides whether a later field
  // may take over a generated name.
  EXPECT_EQ(U16(info.GetRequestedNames()[999]), u"y");
  // A second "y" becomes "y2", which shows that the first one still holds its entry in the index.
  info.AddField(u"y", E_FT_Bool);
  EXPECT_EQ(NameOf(info, 1000), u"y2");
  EXPECT_EQ(info.GetFieldNum(u"y"), 999);
}

// A field that takes over a generated name is refused when the field that
// held it cannot be named again; the layout stays as it was.
TEST(RecordInfo, RefusedTakeoverLeavesTheLayoutWhole) {
  // Field 1 asked for "x" and was given "x2". An explicit request for "x2" would normally push it
  // to another name made from "x", but none is left after 999 fields.
  RecordInfo info;
  for (int i = 0; i < 999; ++i) info.AddField(u"x", E_FT_Bool);
  ASSERT_EQ(NameOf(info, 1), u"x2");
  EXPECT_THROW(info.AddField(u"x2", E_FT_Bool), Error);
  EXPECT_EQ(info.NumFields(), 999u);
  EXPECT_EQ(info.GetFieldNum(u"x2"), 1);
  EXPECT_EQ(NameOf(info, 1), u"x2");
  // Walks the whole layout, because a takeover abandoned halfway could leave a single field
  // missing from the index or pointing at the wrong position.
  for (unsigned i = 0; i < info.NumFields(); ++i)
    ASSERT_EQ(info.GetFieldNum(info.GetField(i)->GetFieldName()), static_cast<int>(i)) << i;
}

// Lookup folds case beyond ASCII: the capital and small A with diaeresis match each other. The
// sharp s has to match itself while the letters around it change case.
TEST(RecordInfo, NameIndexIgnoresCase) {
  RecordInfo info;
  info.AddField(u"amount", E_FT_Int32);
  info.AddField(u"\u00C4rger", E_FT_Int32);
  info.AddField(u"Stra\u00DFe", E_FT_Int32);
  // The near misses "amoun" and "amounts" show that the whole name is compared and not just a
  // beginning. A name that is not found, the empty one included, gives -1.
  struct Case {
    const char16_t* name;
    int pos;
  } cases[] = {{u"AMOUNT", 0},      {u"Amount", 0}, {u"amount", 0},   {u"\u00E4RGER", 1},
               {u"STRA\u00DFE", 2}, {u"amoun", -1}, {u"amounts", -1}, {u"", -1}};
  for (const auto& c : cases) EXPECT_EQ(info.GetFieldNum(c.name), c.pos);
  // With true as the second argument a missing name throws instead of giving -1, so callers that
  // pass it need not test the result.
  try {
    info.GetFieldNum(u"missing", true);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(Msg(e), u"The field \"missing\" is not contained in the record.");
  }
  // The hash and the comparison fold alike: equal names have equal keys.
  RecordInfo::FieldNameUniquify a(WStringNoCase(u"\u00C4BC")), b(WStringNoCase(u"\u00E4bc"));
  // Equal names must have equal hashes and neither may sort before the other. If one held without
  // the other, a lookup in a different case could miss the field.
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
}

// Shows what AddField does with large sizes: it may raise or lower the size silently, or keep it
// and warn, but it refuses none of these.
TEST(RecordInfo, FactorySizeRules) {
  // A V_String of up to 250000000 keeps its size and from 250000001 on carries 2147483647. A
  // V_WString does so from 125000001 on, with 1073741823, half as much rounded down. That value
  // replaces the request in both directions: 125000001 goes up and 1100000000 comes down. String
  // and WString above 16384 only warn and are built as asked.
  struct Case {
    const char* name;
    E_FieldType type;
    int size;
    int builtSize;
    const char16_t* warning;  // null: none
  } cases[] = {
      {"V_String capped", E_FT_V_String, 300000000, 2147483647, nullptr},
      {"V_String kept", E_FT_V_String, 250000000, 250000000, nullptr},
      {"V_String at the cap", E_FT_V_String, 250000001, 2147483647, nullptr},
      {"V_WString kept", E_FT_V_WString, 125000000, 125000000, nullptr},
      {"V_WString capped", E_FT_V_WString, 125000001, 1073741823, nullptr},
      {"V_WString huge", E_FT_V_WString, 1100000000, 1073741823, nullptr},
      {"String 16384", E_FT_String, 16384, 16384, nullptr},
      {"String 16385 warns", E_FT_String, 16385, 16385,
       u"String fields are limited to 16384 bytes.  Use a V_String field instead."},
      {"WString 20000 warns", E_FT_WString, 20000, 20000,
       u"WString fields are limited to 16384 bytes.  Use a V_WString field instead."},
  };
  for (const auto& c : cases) {
    RecordInfo info;
    RecordingEngine engine;
    info.SetGenericEngine(&engine);
    const FieldBase* f = info.AddField(u"F", c.type, c.size);
    EXPECT_EQ(f->GetSize(), c.builtSize) << c.name;
    if (c.warning) {
      ASSERT_EQ(engine.messages.size(), 1u) << c.name;
      // Compares the type and the text as one pair, so the right words under another message type
      // would fail as well.
      EXPECT_EQ(engine.messages[0], std::make_pair(int(MT_Warning), std::u16string(c.warning)));
    } else {
      EXPECT_TRUE(engine.messages.empty()) << c.name;
    }
  }
}

// Each refused field is tried on a layout that already holds two good ones, and the same layout is
// then used again to show that nothing of the failure stayed behind.
TEST(RecordInfo, RefusedFieldsLeaveTheLayoutWhole) {
  // The 6 bytes already in the layout count towards the total in the messages: 6 + 2147483647 + 1
  // = 2147483654 for the String, and 6 + 2 x 1100000000 + 1 = 2200000007 for the WString.
  struct Case {
    const char* name;
    E_FieldType type;
    int size;
    const char16_t* message;
  } cases[] = {
      {"String size 0", E_FT_String, 0, u"Field: \"Bad\" is 0 length."},
      {"String negative", E_FT_String, -5, u"Field: \"Bad\" is 0 length."},
      {"WString size 0", E_FT_WString, 0, u"Field: \"Bad\" is 0 length."},
      {"V_String size 0", E_FT_V_String, 0, u"Field: \"Bad\" is 0 length."},
      {"V_WString negative", E_FT_V_WString, -1, u"Field: \"Bad\" is 0 length."},
      // size + 1 and 2 x size + 1 do not wrap in 32 bits.
      {"String 2147483647", E_FT_String, 2147483647,
       u"Record too big:  Records are limited to 2147483647 bytes. Trying to make a record with "
       u"2147483654 bytes, when adding field named 'Bad'"},
      {"WString 1100000000", E_FT_WString, 1100000000,
       u"Record too big:  Records are limited to 2147483647 bytes. Trying to make a record with "
       u"2200000007 bytes, when adding field named 'Bad'"},
      {"unknown type", static_cast<E_FieldType>(18), 1,
       u"Internal Error in RecordInfo::AddField: unknown field type 18."},
      {"type 0", E_FT_Unknown, 1, u"Internal Error in RecordInfo::AddField: unknown field type 0."},
  };
  for (const auto& c : cases) {
    RecordInfo info;
    // Int32 takes 5 bytes and Bool takes 1, so both the fixed size after the failure and the
    // offset of the next field must be 6.
    info.AddField(u"Id", E_FT_Int32);
    info.AddField(u"Extra", E_FT_Bool);
    try {
      info.AddField(u"Bad", c.type, c.size);
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(Msg(e), c.message) << c.name;
    }
    EXPECT_EQ(info.NumFields(), 2u) << c.name;
    EXPECT_EQ(info.GetFixedRecordSize(), 6) << c.name;
    EXPECT_EQ(info.GetFieldNum(u"Bad"), -1) << c.name;
    // The layout goes on working: the name is free and offsets follow on.
    const FieldBase* f = info.AddField(u"Bad", E_FT_Int16);
    // Getting plain "Bad", and not "Bad2", proves that the refused field did not keep its name
    // reserved.
    EXPECT_EQ(U16(f->GetFieldName()), u"Bad") << c.name;
    EXPECT_EQ(f->GetOffset(), 6) << c.name;
    EXPECT_EQ(info.GetFieldNum(u"Bad"), 2) << c.name;
  }
}

// The fixed part as a whole is limited, not just a single field: 2147483641 bytes plus the 9 of an
// Int64 make 2147483650, which is over 2147483647.
TEST(RecordInfo, FixedSizeLimitWhenAddingAField) {
  RecordInfo info;
  info.AddField(u"Big", E_FT_String, 2147483640);  // raw 2147483641
  try {
    info.AddField(u"More", E_FT_Int64);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(Msg(e),
              u"Record too big:  Records are limited to 2147483647 bytes. Trying to make a record "
              u"with 2147483650 bytes, when adding field named 'More'");
  }
  EXPECT_EQ(info.NumFields(), 1u);
  EXPECT_EQ(info.GetFieldNum(u"More"), -1);
  EXPECT_EQ(info.GetFixedRecordSize(), 2147483641);
  // A smaller field still fits after the refusal and starts exactly where the refused one would
  // have.
  info.AddField(u"Flag", E_FT_Bool);
  EXPECT_EQ(info.GetField(1)->GetOffset(), 2147483641);
  // A record would need F + 4 bytes for its length word: refused before any
  // allocation.
  info.AddField(u"V", E_FT_V_String, 10);
  // The layout itself is within the limit: 2147483641 + 1 + 4 = 2147483646. The 4 bytes of the
  // length word bring the record to 2147483650, so the refusal comes from CreateRecord and not
  // from AddField.
  try {
    info.CreateRecord();
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(Msg(e), u"Record too big:  Records are limited to 2147483647 bytes.");
  }
}

// Two kinds of rule apply to a FixedDecimal: some throw and prevent the field, while the precision
// limit only sends a message to the engine.
TEST(RecordInfo, FixedDecimalRules) {
  // The scale may be at most the precision less 2: 8 of 10 and 3 of 5 are built, 9 of 10 and 4 of
  // 5 are refused. Precision 351 is reported and built all the same. A negative precision does
  // both: the limit message reaches the engine, and the exception still follows.
  struct Case {
    const char* name;
    int precision, scale;
    const char16_t* error;  // null: built
    bool limitMessage;
  } cases[] = {
      {"scale 8 of 10", 10, 8, nullptr, false},
      {"scale 9 of 10", 10, 9, u"Field: \"D\" has too large a scale (9) for the precision (10).",
       false},
      {"scale 0", 10, 0, nullptr, false},
      {"precision 0", 0, 0, u"Field: \"D\" is 0 length.", false},
      {"precision 351", 351, 2, nullptr, true},
      {"negative precision", -1, 0, u"Field: \"D\" is 0 length.", true},
      {"precision 5 scale 4", 5, 4,
       u"Field: \"D\" has too large a scale (4) for the precision (5).", false},
      {"precision 5 scale 3", 5, 3, nullptr, false},
  };
  for (const auto& c : cases) {
    RecordInfo info;
    RecordingEngine engine;
    info.SetGenericEngine(&engine);
    try {
      const FieldBase* f = info.AddField(u"D", E_FT_FixedDecimal, c.precision, c.scale);
      // Reached only when AddField returned, so a row that names an error fails here if no
      // exception came.
      EXPECT_FALSE(c.error) << c.name;
      EXPECT_EQ(f->GetSize(), c.precision);
      EXPECT_EQ(f->GetScale(), c.scale);
      EXPECT_EQ(f->GetRawSize(), c.precision + 1);
    } catch (const Error& e) {
      // Stops the test when a row that should build has thrown, before its null error text is
      // compared with the message.
      ASSERT_TRUE(c.error) << c.name;
      EXPECT_EQ(Msg(e), c.error) << c.name;
      EXPECT_EQ(info.NumFields(), 0u);
    }
    // Checked after both outcomes, because the message does not depend on whether the field was
    // built.
    if (c.limitMessage) {
      ASSERT_EQ(engine.messages.size(), 1u) << c.name;
      EXPECT_EQ(engine.messages[0],
                std::make_pair(int(MT_Error),
                               std::u16string(u"Fixed Decimal fields are limited to a precision of "
                                              u"350 characters including the sign and decimal "
                                              u"point.")));
    } else {
      EXPECT_TRUE(engine.messages.empty()) << c.name;
    }
  }
}

// A layout without fields gives no record. Otherwise CreateRecord sizes the buffer from the fixed
// part and leaves room for more when there is variable data.
TEST(RecordInfo, CreateRecord) {
  RecordInfo empty;
  try {
    empty.CreateRecord();
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(Msg(e), u"RecordInfo::CreateRecord:  A record was created with no fields.");
  }
  RecordInfo fixed;
  fixed.AddField(u"a", E_FT_Int32);
  fixed.AddField(u"b", E_FT_String, 10);
  SmartPointerRefObj<Record> r = fixed.CreateRecord();
  // The returned pointer is the sole holder of the new record. Its size is 5 for the Int32 and 11
  // for the String, 16 bytes, and with no variable data nothing is allocated beyond that.
  EXPECT_EQ(r->RefCount(), 1);
  EXPECT_EQ(r->FixedSize(), 16);
  EXPECT_FALSE(r->HasVarData());
  EXPECT_EQ(r->AllocatedSize(), 16u);
  // Works on a copy, so that adding the Blob leaves the first layout, and the record made from it,
  // at 16 bytes.
  RecordInfo var = fixed;
  var.AddField(u"c", E_FT_Blob);
  SmartPointerRefObj<Record> v = var.CreateRecord();
  EXPECT_EQ(v->FixedSize(), 20);
  EXPECT_TRUE(v->HasVarData());
  // The fixed part of 20 and the length word need 24 bytes; the rest of the 48 is room for
  // variable data to come.
  EXPECT_EQ(v->AllocatedSize(), 48u);
  EXPECT_TRUE(v->LengthPending());
  EXPECT_EQ(v->VarDataLength(), 0);
  // The whole allocation has to be zero, including the part behind the fixed fields that no setter
  // has touched yet.
  for (uint32_t i = 0; i < v->AllocatedSize(); ++i) ASSERT_EQ(v->RawBuffer()[i], 0);
}

// A file-like source over bytes that delivers exactly what is asked or throws.
class MemoryFile {
 public:
  explicit MemoryFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // Notes the request before testing it, so a read that fails is listed too. The test subtracts
  // the position from the size instead of adding the count to it, which cannot wrap because the
  // position never passes the end. A short read copies nothing and does not move the position.
  void Read(void* buffer, unsigned count) {
    reads.push_back(count);
    if (bytes_.size() - pos_ < count) throw Error(u"short read");
    std::memcpy(buffer, bytes_.data() + pos_, count);
    pos_ += count;
  }
  size_t Position() const { return pos_; }
  // The size of each request in order. Tests compare this list to show how Read splits up its work
  // and that it stops asking after an error.
  std::vector<unsigned> reads;

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

// Builds a stream of two records and reads both back into one record object. The fixed part is 5 +
// 4 + 4 = 13 bytes, so the first request for each is 17.
TEST(RecordInfo, ReadExactRecordsFromAFile) {
  RecordInfo info;
  info.AddField(u"n", E_FT_Int32);
  info.AddField(u"s", E_FT_V_String, 100);
  info.AddField(u"t", E_FT_V_String, 100);
  // Write two records with the layout itself, back to back.
  SmartPointerRefObj<Record> w = info.CreateRecord();
  std::vector<uint8_t> stream;
  // "first value" is stored as a length byte and 11 characters, 12 bytes of variable data. "x"
  // fits into the slot itself and adds none.
  const char* texts[] = {"first value", "x"};
  for (int k = 0; k < 2; ++k) {
    // Empties the record between rounds. Without it the variable data of the first text would
    // still be there when the second record is written to the stream.
    w->Reset();
    info.GetField(0)->SetFromInt32(w.get(), 40 + k);
    info.GetField(1)->SetFromString(w.get(), texts[k], std::strlen(texts[k]));
    info.GetField(2)->SetNull(w.get());
    const uint8_t* b = RecordBytes(w->GetRecord());
    stream.insert(stream.end(), b, b + w->TotalSize());
  }
  stream.push_back(0x5A);  // a byte that belongs to whatever follows
  MemoryFile file(stream);
  SmartPointerRefObj<Record> r = info.CreateRecord();
  for (int k = 0; k < 2; ++k) {
    // The same record is filled twice, so the second, shorter one must replace the first
    // completely.
    info.Read(file, r.get());
    EXPECT_EQ(info.GetField(0)->GetAsInt32(r->GetRecord()).value, 40 + k);
    AStringVal s = info.GetField(1)->GetAsAString(r->GetRecord());
    EXPECT_EQ(std::string(s.value.data, s.value.length), texts[k]);
    EXPECT_TRUE(info.GetField(2)->GetNull(r->GetRecord()));
  }
  // Read has to stop at the end of the second record: one byte too many would take the 0x5A, which
  // a caller expects to find next.
  EXPECT_EQ(file.Position(), stream.size() - 1);
  // F + 4 in one call, then the variable data in one call; the second
  // record's var data is 0 bytes (inline value) and needs no second read.
  EXPECT_EQ(file.reads, (std::vector<unsigned>{17, 12, 17}));
}

// Int16 takes 3 bytes and Bool takes 1. Without variable data there is no length word, so a single
// request for 4 bytes is made and the trailing 0xFF stays in the file. The bytes 0x34, 0x12 read
// as 0x1234 because the low byte comes first.
TEST(RecordInfo, ReadWithoutVarDataReadsTheFixedPartOnly) {
  RecordInfo info;
  info.AddField(u"a", E_FT_Int16);
  info.AddField(u"b", E_FT_Bool);
  MemoryFile file({0x34, 0x12, 0, 1, 0xFF});
  SmartPointerRefObj<Record> r = info.CreateRecord();
  info.Read(file, r.get());
  EXPECT_EQ(file.reads, std::vector<unsigned>{4});
  EXPECT_EQ(info.GetField(0)->GetAsInt32(r->GetRecord()).value, 0x1234);
  EXPECT_TRUE(info.GetField(1)->GetAsBool(r->GetRecord()).value);
}

// The length word comes from the stream and decides how much is read next, so Read checks it
// before it grows the record or asks for more.
TEST(RecordInfo, ReadRejectsDamagedLengthWords) {
  RecordInfo info;
  info.AddField(u"v", E_FT_V_String, 10);
  // The row just past the limit is over by one byte: 4 for the slot, 4 for the length word and
  // 2147483640 of data make 2147483648.
  struct Case {
    const char* name;
    int32_t length;
    const char16_t* message;
  } cases[] = {
      {"negative", -1, u"Record damaged: its variable data length -1 is negative."},
      {"most negative", INT32_MIN,
       u"Record damaged: its variable data length -2147483648 is negative."},
      {"past the limit", 2147483647 - 7,
       u"Record too big:  Records are limited to 2147483647 bytes."},
      {"int32 max", 2147483647, u"Record too big:  Records are limited to 2147483647 bytes."},
  };
  for (const auto& c : cases) {
    // Eight bytes hold the single slot at 0 and the length word at 4; no variable data follows,
    // since none should be asked for.
    std::vector<uint8_t> bytes(8);
    StoreInt32(bytes.data(), 0);
    StoreInt32(bytes.data() + 4, c.length);
    MemoryFile file(bytes);
    SmartPointerRefObj<Record> r = info.CreateRecord();
    const uint32_t allocated = r->AllocatedSize();
    try {
      info.Read(file, r.get());
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(Msg(e), c.message) << c.name;
    }
    // The unchanged allocation and the single request of 8 bytes show that the length was refused
    // before it was used.
    EXPECT_EQ(r->AllocatedSize(), allocated) << c.name;
    EXPECT_EQ(file.reads, std::vector<unsigned>{8}) << c.name;
  }
  // A length that fits but is not there: the file's own error.
  std::vector<uint8_t> bytes(8 + 3);
  // The slot holds 1, which is null, so the value itself is in order. The failure comes from 10
  // bytes being promised while 3 are there.
  StoreInt32(bytes.data(), 1);
  StoreInt32(bytes.data() + 4, 10);
  MemoryFile file(bytes);
  SmartPointerRefObj<Record> r = info.CreateRecord();
  try {
    info.Read(file, r.get());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(Msg(e), u"short read");
  }
  // A record of another layout is refused.
  RecordInfo other;
  other.AddField(u"x", E_FT_Int32);
  SmartPointerRefObj<Record> wrong = other.CreateRecord();
  // There are more bytes here than either layout needs, so the exception comes from the record not
  // fitting the layout and not from the file running out.
  MemoryFile any(std::vector<uint8_t>(64));
  EXPECT_THROW(info.Read(any, wrong.get()), Error);
}

// A damaged length word that promises far more than follows must not make
// the reader take that much memory before the stream runs dry.
TEST(RecordInfo, ReadGrowsTheRecordOnlyWithTheBytesThatArrive) {
  RecordInfo info;
  info.AddField(u"v", E_FT_V_String, 10);
  std::vector<uint8_t> bytes(8 + 100, 0x41);
  StoreInt32(bytes.data(), 0);
  // 0x70000000 is 1879048192 bytes. That is within the record limit, so the length check lets it
  // pass and only the 100 bytes that follow can show it to be wrong.
  StoreInt32(bytes.data() + 4, 0x70000000);
  MemoryFile file(bytes);
  SmartPointerRefObj<Record> r = info.CreateRecord();
  EXPECT_THROW(info.Read(file, r.get()), Error);
  // The record may have grown by a step before the file ran out, but it stays within 4 MiB and far
  // below the promised size.
  EXPECT_LE(r->AllocatedSize(), 4u << 20);

  // A real value of several megabytes still reads whole.
  RecordInfo blobs;
  blobs.AddField(u"b", E_FT_Blob, 0);
  SmartPointerRefObj<Record> w = blobs.CreateRecord();
  // Three MiB and 5 bytes: large enough to make a small buffer grow, and not a round number, so an
  // odd remainder has to be read at the end.
  std::vector<uint8_t> value((3u << 20) + 5);
  // i * 7 alone repeats every 256 bytes. Adding i / 4096 makes neighbouring blocks of 4096 differ,
  // so a block stored one place off would be noticed.
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  blobs.GetField(0)->SetFromBlob(w.get(), {static_cast<uint32_t>(value.size()), value.data()});
  const uint8_t* b = RecordBytes(w->GetRecord());
  MemoryFile big(std::vector<uint8_t>(b, b + w->TotalSize()));
  SmartPointerRefObj<Record> back = blobs.CreateRecord();
  blobs.Read(big, back.get());
  EXPECT_EQ(back->TotalSize(), w->TotalSize());
  BlobVal got = blobs.GetField(0)->GetAsBlob(back->GetRecord());
  // The lengths must agree before the bytes are compared, or memcmp could run past the end of the
  // value read.
  ASSERT_EQ(got.value.length, value.size());
  EXPECT_EQ(std::memcmp(got.value.data, value.data(), value.size()), 0);
  EXPECT_EQ(big.Position(), static_cast<size_t>(w->TotalSize()));
}

// A record that was just read can be changed field by field. New variable data must go behind what
// came from the file, because slots already filled still point there.
TEST(RecordInfo, SettersAfterReadAppendBehindTheReadData) {
  RecordInfo info;
  info.AddField(u"a", E_FT_V_String, 100);
  info.AddField(u"b", E_FT_V_String, 100);
  SmartPointerRefObj<Record> w = info.CreateRecord();
  w->Reset();
  info.GetField(0)->SetFromString(w.get(), "kept value", 10);
  info.GetField(1)->SetNull(w.get());
  const uint8_t* b = RecordBytes(w->GetRecord());
  MemoryFile file(std::vector<uint8_t>(b, b + w->TotalSize()));
  SmartPointerRefObj<Record> r = info.CreateRecord();
  info.Read(file, r.get());
  // "kept value" takes a length byte and 10 characters, 11 in all. Nothing is pending because the
  // length word arrived together with the data.
  EXPECT_EQ(r->VarDataLength(), 11);
  EXPECT_FALSE(r->LengthPending());
  // Without Reset: the new item goes after the one that was read.
  info.GetField(1)->SetFromString(r.get(), "added later", 11);
  AStringVal a = info.GetField(0)->GetAsAString(r->GetRecord());
  AStringVal c = info.GetField(1)->GetAsAString(r->GetRecord());
  EXPECT_EQ(std::string(a.value.data, a.value.length), "kept value");
  EXPECT_EQ(std::string(c.value.data, c.value.length), "added later");
  // The length word sits behind two 4-byte slots, at 8. It must cover both items: 11 for the first
  // and 1 + 11 = 12 for the second.
  EXPECT_EQ(LoadInt32(RecordBytes(r->GetRecord()) + 8), 23);
}

// Covers copying, assigning and moving with one layout whose second field was renamed to "a2", so
// that the names, the index and the requested names all have something to lose.
TEST(RecordInfo, CopiesAreDeepAndMovesEmptyTheSource) {
  RecordInfo info;
  RecordingEngine engine;
  info.SetGenericEngine(&engine);
  info.AddField(u"a", E_FT_Int32);
  info.AddField(u"a", E_FT_V_String, 10, 0, Tstr<WChar>(u"src"));
  info.SetLockIn(true);
  RecordInfo copy(info);
  ASSERT_EQ(copy.NumFields(), 2u);
  EXPECT_TRUE(copy == info);
  EXPECT_TRUE(copy.GetLockIn());
  EXPECT_TRUE(copy.HasVarData());
  EXPECT_EQ(copy.GetFixedRecordSize(), info.GetFixedRecordSize());
  for (unsigned i = 0; i < 2; ++i) {
    // The copy owns field objects of its own. Numbers, offsets and engine are the same, but
    // changing a field in one layout cannot reach the other.
    EXPECT_NE(copy.GetField(i), info.GetField(i));
    EXPECT_EQ(copy.GetField(i)->GetFieldNum(), static_cast<int>(i));
    EXPECT_EQ(copy.GetField(i)->GetOffset(), info.GetField(i)->GetOffset());
    EXPECT_EQ(copy.GetField(i)->GetEngine(), &engine);
  }
  EXPECT_EQ(U16(copy.GetField(1)->GetSource()), u"src");
  EXPECT_EQ(copy.GetFieldNum(u"A2"), 1);
  // The copy keeps the requested names: a takeover works there too.
  copy.AddField(u"a2", E_FT_Bool);
  // "a2" had been generated for field 1, so the new field takes it and field 1 moves on to "a3".
  // The original still says "a2", so the two share neither fields nor index.
  EXPECT_EQ(NameOf(copy, 1), u"a3");
  EXPECT_EQ(NameOf(info, 1), u"a2");
  EXPECT_EQ(info.NumFields(), 2u);

  // Self-assignment leaves the layout whole and usable.
  RecordInfo& self = info;
  // Assigning a layout to itself must not release its fields before they are copied. The record
  // made and read below shows that they are still usable.
  info = self;
  ASSERT_EQ(info.NumFields(), 2u);
  EXPECT_EQ(NameOf(info, 1), u"a2");
  SmartPointerRefObj<Record> r = info.CreateRecord();
  info.GetField(0)->SetFromInt32(r.get(), 5);
  EXPECT_EQ(info.GetField(0)->GetAsInt32(r->GetRecord()).value, 5);

  RecordInfo assigned;
  assigned.AddField(u"old", E_FT_Double);
  assigned = info;
  EXPECT_TRUE(assigned == info);
  // Assignment replaces the old content entirely, so the name of the former field is gone from the
  // index as well.
  EXPECT_EQ(assigned.GetFieldNum(u"old"), -1);

  RecordInfo moved(std::move(copy));
  EXPECT_EQ(moved.NumFields(), 3u);
  // The source of a move ends up like a new layout: no fields, no bytes, no engine and no names.
  // Leftover index entries would point to fields it no longer has.
  EXPECT_EQ(copy.NumFields(), 0u);
  EXPECT_EQ(copy.GetFixedRecordSize(), 0);
  EXPECT_FALSE(copy.HasVarData());
  EXPECT_EQ(copy.GetGenericEngine(), nullptr);
  EXPECT_EQ(copy.GetFieldNum(u"a"), -1);
  EXPECT_TRUE(copy.GetRequestedNames().empty());
  RecordInfo target;
  target = std::move(moved);
  EXPECT_EQ(target.NumFields(), 3u);
  EXPECT_EQ(moved.NumFields(), 0u);
  // The index moves along with the fields and still finds a name in another case.
  EXPECT_EQ(target.GetFieldNum(u"A3"), 1);
}

// The engine is set after the fields were added, so it has to be passed on to fields that already
// exist and not just to later ones.
TEST(RecordInfo, EngineReachesEveryField) {
  RecordInfo info;
  info.AddField(u"n", E_FT_Int32);
  info.AddField(u"s", E_FT_String, 2);
  RecordingEngine engine(1);
  info.SetGenericEngine(&engine);
  SmartPointerRefObj<Record> r = info.CreateRecord();
  // Text that is no number for the Int32, and 4 characters for a String of 2, make each field
  // report once. The limit of 1 is counted per field, which gives two messages from each.
  info.GetField(0)->SetFromString(r.get(), "x", 1);
  info.GetField(1)->SetFromString(r.get(), "long", 4);
  EXPECT_EQ(engine.messages.size(), 4u);  // one message and the limit message for each
  // Once its limit is reached, a field lets go of the engine. Setting another one connects it
  // again, and the count of 1 leaves out the limit message.
  EXPECT_EQ(info.GetField(0)->GetEngine(), nullptr);
  RecordingEngine second;
  info.SetGenericEngine(&second);
  EXPECT_EQ(info.GetField(0)->GetEngine(), &second);
  EXPECT_EQ(info.GetField(0)->GetMessageCount(), 1);
}

TEST(RecordInfo, RenameField) {
  RecordInfo info;
  RecordingEngine engine;
  info.SetGenericEngine(&engine);
  info.AddField(u"a", E_FT_Int32);
  info.AddField(u"b", E_FT_Int32);
  info.RenameField(1u, u"c");
  // A rename moves the index entry: the old name is free at once and the new one is found in any
  // case.
  EXPECT_EQ(info.GetFieldNum(u"b"), -1);
  EXPECT_EQ(info.GetFieldNum(u"C"), 1);
  // "A" clashes with the first field when case is ignored, so the rename goes through the same
  // unique naming as AddField and warns in the same way.
  info.RenameField(u"c", u"A");
  EXPECT_EQ(NameOf(info, 1), u"A2");
  EXPECT_EQ(Warnings(engine), 1);
  EXPECT_THROW(info.RenameField(u"nope", u"x"), Error);
  // Renaming a field to its own name keeps it.
  info.RenameField(0u, u"a");
  // Its own entry must not count as a clash, or the field would come back as "a2".
  EXPECT_EQ(NameOf(info, 0), u"a");
}

TEST(RecordInfo, LegalNamesMode) {
  RecordInfo info;
  info.SetLegalNames(true);
  // Letters outside ASCII and the space become an underscore, and a name that starts with a
  // character not allowed there also gets one in front. The Cyrillic row shows that the original
  // character decides: its first letter is replaced and the name is still prefixed, giving two
  // underscores, while "_x" stays as it is.
  struct Case {
    const char16_t* requested;
    const char16_t* expected;
  } cases[] = {{u"1abc d\u00E9f", u"_1abc_d_f"},
               {u"ok_name", u"ok_name"},
               {u"\u0416x", u"__x"},
               {u"_x", u"_x"}};
  for (const auto& c : cases) {
    const FieldBase* f = info.AddField(c.requested, E_FT_Bool);
    EXPECT_EQ(U16(f->GetFieldName()), c.expected);
  }
  // The mode is part of what a copy takes over, so names added to the copy follow the same rule.
  RecordInfo copy(info);
  EXPECT_TRUE(copy.GetLegalNames());
}

TEST(RecordInfo, LookupsByTypeAndComparisons) {
  RecordInfo info;
  info.AddField(u"a", E_FT_Int32);
  info.AddField(u"b", E_FT_String, 5);
  info.AddField(u"c", E_FT_Int32);
  EXPECT_EQ(info.GetNumFieldsByType(E_FT_Int32), 2);
  EXPECT_EQ(info.GetFieldsByType(E_FT_Int32),
            (std::vector<const FieldBase*>{info.GetField(0), info.GetField(2)}));
  // The last argument counts matches from 0: 1 asks for the second Int32, which sits at index 2.
  auto found = info.GetFieldAndIndexByType(E_FT_Int32, false, 1);
  EXPECT_EQ(found.first, 2);
  EXPECT_EQ(found.second, info.GetField(2));
  auto none = info.GetFieldAndIndexByType(E_FT_Blob, false);
  // The index is 0 when nothing is found, and that is also a real position. A caller has to look
  // at the pointer to tell the two apart.
  EXPECT_EQ(none.first, 0);
  EXPECT_EQ(none.second, nullptr);
  try {
    info.GetFieldAndIndexByType(E_FT_Blob, true);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(Msg(e), u"Field not found by wanted FieldType");
  }
  RecordInfo same;
  same.AddField(u"A", E_FT_Int32);
  same.AddField(u"B", E_FT_String, 5);
  same.AddField(u"C", E_FT_Int32);
  // Names are compared without regard to case, so these two layouts are equal.
  EXPECT_TRUE(info == same);
  RecordInfo longer(same);
  longer.AddField(u"d", E_FT_Bool);
  EXPECT_FALSE(info == longer);
  // With false the other layout may have more fields as long as the first ones match; with true
  // the counts must agree. The reverse call fails because the longer layout has a field with no
  // partner.
  EXPECT_TRUE(info.EqualTypes(longer, false));
  EXPECT_FALSE(info.EqualTypes(longer, true));
  EXPECT_FALSE(longer.EqualTypes(info, false));
  RecordInfo sized;
  sized.AddField(u"a", E_FT_Int32);
  sized.AddField(u"b", E_FT_String, 6);
  sized.AddField(u"c", E_FT_Int32);
  // A different String size, 5 against 6, is enough to make both comparisons fail, though the
  // types are the same.
  EXPECT_FALSE(info == sized);
  EXPECT_FALSE(info.EqualTypes(sized, true));
  info.SwapFieldNames(0, 2);
  EXPECT_EQ(NameOf(info, 0), u"c");
  EXPECT_EQ(info.GetFieldNum(u"a"), 0);  // the index stays as it was
}

TEST(RecordInfo, HasWholeRecord) {
  RecordInfo fixed;
  fixed.AddField(u"a", E_FT_Int32);
  // An Int32 takes 5 bytes with its null byte, so 5 are a whole record and 4 are not. The content
  // does not matter for a layout without variable data.
  EXPECT_TRUE(fixed.HasWholeRecord("12345", 5));
  EXPECT_FALSE(fixed.HasWholeRecord("1234", 4));
  RecordInfo var;
  var.AddField(u"v", E_FT_Blob);
  uint8_t b[16] = {0};
  // Length 6 stands behind the 4-byte slot, so the record needs 4 + 4 + 6 = 14 bytes. With 7 the
  // length word itself is incomplete, with 8 it is there but its data is not, and bytes beyond 14
  // do no harm.
  StoreInt32(b + 4, 6);
  struct Case {
    unsigned long long n;
    bool whole;
  } cases[] = {{7, false}, {8, false}, {13, false}, {14, true}, {16, true}};
  for (const auto& c : cases) EXPECT_EQ(var.HasWholeRecord(b, c.n), c.whole) << c.n;
}

// After the bytes have arrived, Read also follows each slot to its value, so a record that it
// accepts cannot send a getter outside the buffer.
TEST(RecordInfo, ReadRejectsValuesOutsideTheRecord) {
  RecordInfo info;
  info.AddField(u"n", E_FT_Int32);
  info.AddField(u"v", E_FT_V_String, 100);
  // F = 9; the slot sits at 5 and the variable data starts at 13.
  struct Case {
    const char* name;
    int32_t slot;
    std::vector<uint8_t> var;
    bool ok;
  } cases[] = {
      {"item inside", 8, {9, 'a', 'b', 'c', 'd'}, true},
      {"inline", 0x20006261, {}, true},
      {"null", 1, {}, true},
      {"item past the end", 8 + 5, {9, 'a', 'b', 'c', 'd'}, false},
      {"length past the end", 8, {11, 'a', 'b', 'c', 'd'}, false},
      {"four-byte prefix cut", 8, {0, 1}, false},
      {"four-byte length past the end", 8, {0x00, 0x01, 0, 0, 'x'}, false},
      {"bit 31 with a huge distance", static_cast<int32_t>(0xFFFFFFF0u), {}, false},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(9 + 4);
    // The slot follows the 5 bytes of the Int32, and the length word follows at 9. The length
    // always matches the data supplied, so what is refused is the slot or the prefix and not the
    // length word.
    StoreInt32(bytes.data() + 5, c.slot);
    StoreInt32(bytes.data() + 9, static_cast<int32_t>(c.var.size()));
    bytes.insert(bytes.end(), c.var.begin(), c.var.end());
    MemoryFile file(bytes);
    SmartPointerRefObj<Record> r = info.CreateRecord();
    try {
      info.Read(file, r.get());
      EXPECT_TRUE(c.ok) << c.name;
      // Slot value 1 is the null mark; the other accepted rows must not read as null.
      EXPECT_EQ(info.GetField(1)->GetNull(r->GetRecord()), c.slot == 1) << c.name;
    } catch (const Error& e) {
      EXPECT_FALSE(c.ok) << c.name;
      EXPECT_EQ(Msg(e), u"Record damaged: the value of the field \"v\" lies outside the record.")
          << c.name;
    }
  }
}

}  // namespace
