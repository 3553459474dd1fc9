/*
 * Checks how CSV text becomes a typed layout and records, and which error a bad file ends with.
 * The tests write small files into a scratch folder of their own, open them with CsvInput, whose
 * constructor reads the header and settles the column types, and then look at the layout or at the
 * rows that ReadAll turns back into text. Tables of cases carry a reason that is printed when a
 * case fails. Some tests send a layout through CsvWriter or CsvHeaderCell first, to hold reader
 * and writer to the same format. The last test sets the run's cancel, which it must clear again.
 */
#include "host/cli/csv_input.h"

#include <gtest/gtest.h>

#include <csignal>

#include "cli_test_support.h"
#include "host/cli/csv_writer.h"
#include "host/cli/field_text.h"
#include "host/cli/run_cancel.h"
#include "recordlib/error.h"
#include "recordlib/utf8_text.h"

namespace {

using cli_test::ScratchFolder;
using cli_test::WriteFile;

std::string Text(const KBT::Error& e) {
  return KBT::WideToUtf8(e.GetMessage());
}

// Turns each record back into text, one string per field of the layout. AppendFieldText answers
// false for a null, which becomes "<null>", so a null stays distinct from the empty text; no test
// cell may therefore hold "<null>" as its own text.
std::vector<std::vector<std::string>> ReadAll(VorlentCli::CsvInput& in) {
  std::vector<std::vector<std::string>> rows;
  in.ReadRecords(
      [&](const KBT::RecordData* r) {
        std::vector<std::string> row;
        for (unsigned i = 0; i < in.Layout().NumFields(); ++i) {
          std::string v;
          row.push_back(VorlentCli::AppendFieldText(*in.Layout().GetField(i), r, v) ? v : "<null>");
        }
        rows.push_back(row);
        return true;
      },
      [](double) {});
  return rows;
}

// The message of the Error that opening and reading the file ends with.
std::string ErrorReading(const std::string& path) {
  // Opening and reading share one try, so a case need not know which of the two finds the fault.
  try {
    VorlentCli::CsvInput in(path);
    ReadAll(in);
  } catch (const KBT::Error& e) {
    return Text(e);
  }
  // Starts with no path, so it fails the comparison with any expected message.
  return "(no error)";
}

// One column's cells and the type that the column must be given.
struct InferCase {
  const char* values;  // one cell per line after the header
  KBT::E_FieldType type;
  const char* why;
};

TEST(CsvInput, InfersTheNarrowestTypeThatReadsEveryValue) {
  // The limits come in pairs: 2147483647 stays Int32 and 2147483648 becomes Int64; 1e-400 rounds
  // to zero and stays a Double, while 1e400 has no finite double and makes the column text. One
  // cell that fits no common type, such as the 1 after True, turns the whole column into text.
  const InferCase cases[] = {
      {"True\nfalse\n\nTRUE\n", KBT::E_FT_Bool, "booleans, a null among them"},
      {"1\n-2\n+3\n", KBT::E_FT_Int32, "small integers"},
      {"1\n2147483648\n", KBT::E_FT_Int64, "one past Int32"},
      {"1\n-2147483648\n", KBT::E_FT_Int64, "the least Int32 is R's NA integer"},
      {"-0002147483648\n", KBT::E_FT_Int64, "the same with leading zeros"},
      {"-2147483647\n2147483647\n", KBT::E_FT_Int32, "the integers R reads"},
      {"1\n1e-400\n", KBT::E_FT_Double, "a number that rounds to zero"},
      {"1\n1e400\n", KBT::E_FT_V_WString, "a number beyond the double range"},
      {"1\n2.5\n-3e4\n", KBT::E_FT_Double, "integers and doubles"},
      {"1\n99999999999999999999\n", KBT::E_FT_Double, "past Int64"},
      {"2024-02-29\n2023-12-31\n", KBT::E_FT_Date, "dates, a leap day"},
      {"2023-02-29\n", KBT::E_FT_V_WString, "no leap day in 2023"},
      {"2024-01-02 03:04:05\n2024-01-02T23:59:59\n", KBT::E_FT_DateTime, "blank or T"},
      {"2024-01-02\n2024-01-02 03:04:05\n", KBT::E_FT_V_WString, "dates mixed with date-times"},
      {"POINT (1 2)\n\"LINESTRING (0 0, 1 1)\"\n", KBT::E_FT_SpatialObj, "WKT"},
      {"POINT (1\n", KBT::E_FT_V_WString, "broken WKT is text"},
      {"1\nx\n", KBT::E_FT_V_WString, "text"},
      {"\n\n", KBT::E_FT_V_WString, "only nulls"},
      {"\" 1\"\n", KBT::E_FT_V_WString, "a blank makes text"},
      {"True\n1\n", KBT::E_FT_V_WString, "a bool and a number"},
  };
  ScratchFolder dir;
  for (const auto& c : cases) {
    std::string path = dir.File("infer.csv");
    WriteFile(
        path, std::string("v,k\n") + [&] {
          // The second column k is there for the nulls: a blank line in a file of several columns
          // is no row, so an empty cell has to be written as ",k". "True\n\n" becomes the rows
          // "True,k" and ",k".
          std::string body, values = c.values;
          size_t start = 0, nl;
          // Takes only cells that end in a line feed; a case without its last "\n" would lose its
          // last cell unnoticed.
          while ((nl = values.find('\n', start)) != std::string::npos) {
            body += values.substr(start, nl - start) + ",k\n";
            start = nl + 1;
          }
          return body;
        }());
    // Opening is enough here, since the types are settled before any record is read.
    VorlentCli::CsvInput in(path);
    EXPECT_EQ(in.Layout().GetField(0)->GetFieldType(), c.type) << c.why;
  }
}

TEST(CsvInput, ReadsQuotedCellsNullsAndTypesGivenInTheHeader) {
  ScratchFolder dir;
  std::string path = dir.File("typed.csv");
  // The file starts with a UTF-8 byte order mark and ends its lines with CRLF, while the quoted
  // note holds a bare LF that must survive as part of the value. The note column has no type and
  // takes an inferred one beside the given ones. The blank line between the rows must not count as
  // a row.
  WriteFile(path,
            "\xEF\xBB\xBFid:Int16,name:String(5),note,price:FixedDecimal(8.2),at:Time,"
            "ratio:Float,a:b:V_WString\r\n"
            "1,\"ab,c\",\"say \"\"hi\"\"\nthere\",12.50,23:59:59,0.5,x\r\n"
            "\r\n"
            "2,,\"\",-1,00:00:00,,\n");
  VorlentCli::CsvInput in(path);
  const KBT::RecordInfo& l = in.Layout();
  ASSERT_EQ(l.NumFields(), 7u);
  EXPECT_EQ(l.GetField(0)->GetFieldType(), KBT::E_FT_Int16);
  EXPECT_EQ(l.GetField(1)->GetFieldType(), KBT::E_FT_String);
  EXPECT_EQ(l.GetField(1)->GetSize(), 5);
  EXPECT_EQ(l.GetField(3)->GetFieldType(), KBT::E_FT_FixedDecimal);
  EXPECT_EQ(l.GetField(3)->GetScale(), 2);
  EXPECT_EQ(l.GetField(4)->GetFieldType(), KBT::E_FT_Time);
  EXPECT_EQ(l.GetField(5)->GetFieldType(), KBT::E_FT_Float);
  // The type after the last colon leaves the colon before it in the name.
  EXPECT_EQ(KBT::WideToUtf8(l.GetField(6)->GetFieldName().c_str(),
                            l.GetField(6)->GetFieldName().Length()),
            "a:b");
  auto rows = ReadAll(in);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "ab,c", "say \"hi\"\nthere", "12.50",
                                               "23:59:59", "0.5", "x"}));
  // An unquoted empty cell is a null, a quoted one the empty text. The -1 comes back as "-1.00"
  // because the column's scale is 2.
  EXPECT_EQ(rows[1],
            (std::vector<std::string>{"2", "<null>", "", "-1.00", "00:00:00", "<null>", "<null>"}));
}

// A file with one fault and the start of the message it must give.
struct FaultCase {
  const char* csv;
  const char* message;  // after "<path>:"
  const char* why;
};

TEST(CsvInput, BadInputNamesFileLineAndColumn) {
  const FaultCase cases[] = {
      {"a,b\n1,2\n3,4,5\n", "3:3: the row has 3 fields, the header 2", "a field too many"},
      {"a,b\n1,2\n3\n", "3:1: the row has 1 field, the header 2", "a field too few"},
      {"a:Int32,b\n1,x\n2147483648,y\n",
       "3:1: the value \"2147483648\" of column \"a\" is out of the range of Int32", "range"},
      {"a:Double\n1\nabc\n", "3:1: the value \"abc\" of column \"a\" is not a number for Double",
       "not a number"},
      {"a,b:Date\nx,2024-13-01\n", "2:2: the value \"2024-13-01\" of column \"b\" is not a Date",
       "month 13"},
      {"a:String(2)\nabc\n",
       "2:1: the value \"abc\" of column \"a\" is longer than the 2 characters of String",
       "too long"},
      {"a:V_String\n\xCE\xA9\n",
       "2:1: the value \"\xCE\xA9\" of column \"a\" has characters beyond Latin-1 for V_String",
       "omega in a narrow text"},
      {"a\n\xFF\n",
       "2:1: the value \"\xEF\xBF\xBD\" of column \"a\" is not UTF-8 text for V_WString",
       "a byte that is not UTF-8"},
      {"a:SpatialObj\nPOINT (1\n",
       "2:1: the value \"POINT (1\" of column \"a\" is not the WKT of a SpatialObj", "bad WKT"},
      {"a,b\n1,x\"y\n", "2:2: malformed CSV", "a quote inside an unquoted cell"},
      {"a,b\n1,\"open\n2,3\n", "3:2: a quoted cell is not closed", "quote never closed"},
      {"a,,c\n", "1:2: a column without a name", "empty header cell"},
      {"a:Int32(x)\n", "1:1: the size \"x\" is not a positive whole number", "bad size"},
      {"a:Nope(3)\n", "1:1: unknown field type \"Nope\"", "unknown type"},
      {"", " the file has no header row", "empty file"},
  };
  ScratchFolder dir;
  for (const auto& c : cases) {
    std::string path = dir.File("bad.csv");
    WriteFile(path, c.csv);
    std::string message = ErrorReading(path);
    // rfind with position 0 can match only at the start, so this is a prefix test: a message may
    // go on after the expected part, as those for unknown types do with a hint.
    EXPECT_EQ(message.rfind(path + ":" + c.message, 0), 0u) << c.why << ": " << message;
  }
}

// A NUL byte would cut the value (and the message quoting it) short; it is refused wherever it is.
TEST(CsvInput, ANulByteInACellIsRefusedWithItsPlace) {
  using namespace std::string_literals;
  const struct {
    // A std::string built from an s literal, because a const char* would end at the first NUL. In
    // the first case the blank after \0 matters: \034 would be read as a single octal escape.
    std::string csv;
    const char* place;  // "line:column"
    const char* why;
  } cases[] = {
      {"a,b\n1,12\0 34\n"s, "2:2", "a number with a NUL inside"},
      {"a:V_WString\nab\0cd\n"s, "2:1", "a typed text column"},
      {"a,b\0c\n1,2\n"s, "1:2", "the header"},
      {"a,b\n1,\"x\0\ny\"\n"s, "2:2", "a quoted cell over two lines, the NUL on the first"},
      {"a\n1\n2\0"s, "3:1", "the last cell, no line break after it"},
      {"a\n\0\n"s, "2:1", "a cell that is only a NUL"},
  };
  ScratchFolder dir;
  for (const auto& c : cases) {
    std::string path = dir.File("nul.csv");
    WriteFile(path, c.csv);
    // Compared whole, not by its start, as the message is the same for each case but for the
    // place.
    EXPECT_EQ(ErrorReading(path),
              path + ":" + c.place + ": the cell holds a NUL byte (byte 0), which no text may hold")
        << c.why;
  }
}

// Rows of cells joined by ',', rows by ';'.
std::string Joined(const std::vector<std::vector<std::string>>& rows) {
  // Two rows {1,2} and {3} give "1,2;3". No rows and a single row of one empty text both give "",
  // so a case that expects "" cannot tell these apart.
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r) out += ';';
    for (size_t i = 0; i < rows[r].size(); ++i) out += (i ? "," : "") + rows[r][i];
  }
  return out;
}

// Every line end ends a row; a blank line is a null in a one-column file and
// no row in a wider one.
TEST(CsvInput, ABlankLineIsANullOfAOneColumnFile) {
  // In a one-column file the line end decides: "x\n1\n" has one row, since the last line end only
  // closes it, while "x\n1\n\n" has a second one, a null. The empty text must be quoted there to
  // differ from a null. With two columns a row of nulls is "," and a blank line is skipped.
  const struct {
    const char* csv;
    const char* rows;
    const char* why;
  } cases[] = {
      {"x\n1\n\n3\n", "1;<null>;3", "a null between two values"},
      {"x\r\n1\r\n\r\n3\r\n", "1;<null>;3", "the same with CRLF"},
      {"x\r1\r\r3\r", "1;<null>;3", "the same with CR alone"},
      {"x\n1\n\n", "1;<null>", "a null last: its line end ends it"},
      {"x\n1\n", "1", "the last line end is no row"},
      {"x\n1", "1", "no line end at the end"},
      {"x\n\n\n", "<null>;<null>", "only nulls"},
      {"x\n", "", "only the header"},
      {"\n\nx\n1\n", "1", "blank lines before the header"},
      {"x:V_WString\n\"\"\n\n\" \"\n", ";<null>; ", "the empty text, a null, a blank"},
      {"a,b\n1,2\n\n3,4\n\n", "1,2;3,4", "a wider file: a blank line holds no row"},
      {"a,b\r\n1,2\r\n\r\n,\r\n", "1,2;<null>,<null>", "its nulls have their comma"},
  };
  ScratchFolder dir;
  for (const auto& c : cases) {
    std::string path = dir.File("blank.csv");
    WriteFile(path, c.csv);
    VorlentCli::CsvInput in(path);
    EXPECT_EQ(Joined(ReadAll(in)), c.rows) << c.why;
  }
}

// What the command writes for a one-column output reads back row for row.
TEST(CsvInput, AOneColumnOutputWithNullsReadsBackRowForRow) {
  ScratchFolder dir;
  // Covers typed and untyped headers with a number and a text column. Under an untyped header the
  // text column holds only 1, 3 and nulls, so its type is inferred anew when read; the check
  // therefore compares the cells' text and not the layouts.
  for (bool typed : {false, true}) {
    for (KBT::E_FieldType type : {KBT::E_FT_Int32, KBT::E_FT_V_WString}) {
      KBT::RecordInfo layout;
      layout.AddField(KBT::WStringNoCase(u"x"), type, type == KBT::E_FT_Int32 ? 0 : 100);
      const KBT::FieldBase* field = layout.GetField(0);
      KBT::SmartPointerRefObj<KBT::Record> record = layout.CreateRecord();
      std::string copy = dir.File("one.csv");
      FILE* f = std::fopen(copy.c_str(), "wb");
      VorlentCli::CsvWriter writer(f, typed);
      writer.Begin(layout);
      for (const char* v :
           {"1", static_cast<const char*>(nullptr), "3", static_cast<const char*>(nullptr)}) {
        // One record serves all four rows, so it is cleared before each.
        record->Reset();
        if (v) {
          std::string why;
          ASSERT_TRUE(VorlentCli::SetFieldFromText(*field, record.get(), v, why)) << why;
        } else {
          field->SetNull(record.get());
        }
        writer.Write(record->GetRecord());
      }
      // Finish comes before fclose, and the file has to be closed before it is read back, or rows
      // still in the stream's buffer would be missing.
      writer.Finish({});
      std::fclose(f);
      VorlentCli::CsvInput back(copy);
      EXPECT_EQ(Joined(ReadAll(back)), "1;<null>;3;<null>") << typed << " " << type;
    }
  }
}

// A header cell with either the name and type it must yield or, when type is kError, the error.
struct HeaderCase {
  const char* cell;
  const char* name;  // the column's name, or the error after "<path>:"
  KBT::E_FieldType type;
  const char* why;
};

// The text after a header cell's last colon is its type when it looks like
// one, and must then be one; other colons are part of the name.
TEST(CsvInput, AHeaderCellsTypeMustBeATypeWhenItLooksLikeOne) {
  // Marks the cases that must fail; no case expects a column of this type.
  const KBT::E_FieldType kError = KBT::E_FT_Unknown;
  // What follows the last colon counts as a type when it is empty, has a size in parentheses, or
  // is a plain word like "b" or "Int99". A digit, slash, blank, underscore or non-ASCII letter
  // right after the colon, or a hyphen later on, leaves the whole cell a name. In the last case
  // both the type and the encoding are bad, and the encoding must be reported.
  const HeaderCase cases[] = {
      {"x:Int32", "x", KBT::E_FT_Int32, "a type"},
      {"x:int64", "x", KBT::E_FT_Int64, "in any case"},
      {"x:String(3)", "x", KBT::E_FT_String, "with a size"},
      {"x:Int99",
       "1:2: unknown field type \"Int99\" (a name with a ':' in it takes its type after one "
       "more ':', as \"x:Int99:V_WString\")",
       kError, "no such type"},
      {"x:",
       "1:2: the type after the last ':' of \"x:\" is missing (a name with a ':' in it takes "
       "its type after one more ':', as \"x::V_WString\")",
       kError, "no type after the colon"},
      {"a:b", "1:2: unknown field type \"b\"", kError, "a name that looks like a type"},
      {"a:b:V_WString", "a:b", KBT::E_FT_V_WString, "a name with a colon and its type"},
      {"x::Int32", "x:", KBT::E_FT_Int32, "a name that ends in a colon"},
      {"a:Nope(3)", "1:2: unknown field type \"Nope\"", kError, "an unknown type with a size"},
      {"a:(3)", "1:2: unknown field type \"\"", kError, "a size without a type"},
      {"12:30", "12:30", KBT::E_FT_Int32, "a colon before a digit"},
      {"http://x.org/a", "http://x.org/a", KBT::E_FT_Int32, "a colon before a slash"},
      {"a: b", "a: b", KBT::E_FT_Int32, "a colon before a blank"},
      {"a:_b", "a:_b", KBT::E_FT_Int32, "a colon before an underscore"},
      {"a:b-c", "a:b-c", KBT::E_FT_Int32, "a hyphen after the letters"},
      {"a:\xC3\xA9", "a:\xC3\xA9", KBT::E_FT_Int32, "a colon before a letter beyond ASCII"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", KBT::E_FT_Int32, "UTF-8 text"},
      {"a\xFF", "1:2: the name \"a\xEF\xBF\xBD\" of column 2 is not UTF-8 text", kError,
       "a byte that is not UTF-8"},
      {"\xC3", "1:2: the name \"\xEF\xBF\xBD\" of column 2 is not UTF-8 text", kError,
       "a sequence cut short"},
      {"x:Int99\xFF", "1:2: the name \"x:Int99\xEF\xBF\xBD\" of column 2 is not UTF-8 text", kError,
       "not UTF-8 comes first"},
  };
  ScratchFolder dir;
  for (const auto& c : cases) {
    std::string path = dir.File("header.csv");
    // The cell under test is the second column, hence the 1:2 in the errors. Its only value is 2,
    // so a cell without a type infers Int32, which is what the cases that are all name expect.
    WriteFile(path, std::string("k,\"") + c.cell + "\"\n1,2\n");
    if (c.type == kError) {
      std::string message = ErrorReading(path);
      EXPECT_EQ(message.rfind(path + ":" + c.name, 0), 0u) << c.why << ": " << message;
      continue;
    }
    VorlentCli::CsvInput in(path);
    const KBT::FieldBase* field = in.Layout().GetField(1);
    EXPECT_EQ(KBT::WideToUtf8(field->GetFieldName().c_str(), field->GetFieldName().Length()),
              c.name)
        << c.why;
    EXPECT_EQ(field->GetFieldType(), c.type) << c.why;
  }
}

// An untyped header gives the type of a name that would read as one with a
// type, so that the column reads back under its own name.
TEST(CsvInput, AnUntypedHeaderTypesANameThatWouldReadAsATypedOne) {
  KBT::RecordInfo layout;
  for (const char16_t* name : {u"a:b", u"12:30", u"x:", u"plain"})
    layout.AddField(KBT::WStringNoCase(name), KBT::E_FT_Int32);
  std::string header;
  for (unsigned i = 0; i < layout.NumFields(); ++i)
    header += (i ? "," : "") + VorlentCli::CsvHeaderCell(*layout.GetField(i), false);
  // "a:b" and "x:" would be taken for a name with a type, "b" or nothing, and so get ":Int32"
  // added. "12:30" stays bare, as a digit after the colon starts no type.
  EXPECT_EQ(header, "a:b:Int32,12:30,x::Int32,plain");
  ScratchFolder dir;
  std::string path = dir.File("names.csv");
  // The values are small integers so that the columns left untyped infer Int32 as well and the two
  // layouts can be equal.
  WriteFile(path, header + "\n1,2,3,4\n");
  VorlentCli::CsvInput in(path);
  EXPECT_EQ(in.Layout().GetRecordXmlMetaData(true), layout.GetRecordXmlMetaData(true));
}

TEST(CsvInput, AMissingFileOrAFolderIsNamed) {
  ScratchFolder dir;
  for (const std::string& path : {dir.File("missing.csv"), dir.Path()}) {
    try {
      VorlentCli::CsvInput in(path);
      // Reached only when the constructor did not throw.
      ADD_FAILURE() << path;
    } catch (const KBT::Error& e) {
      // No line or column follows the path here, unlike the faults inside a file.
      EXPECT_EQ(Text(e).rfind(path + ": ", 0), 0u) << Text(e);
    }
  }
}

// Written with typed headers, every type reads back into the same layout and values.
TEST(CsvInput, TypedCsvOutputReadsBackUnchanged) {
  ScratchFolder dir;
  std::string source = dir.File("all.csv");
  // The first row holds extremes, among them -2147483648, which a column given as Int32 accepts
  // although inference would widen it to Int64. The row of bare commas is null in every column,
  // and the last row has quoted empty cells, which must stay empty texts rather than become nulls.
  WriteFile(source,
            "b:Bool,i8:Byte,i16:Int16,i32:Int32,i64:Int64,d:Double,f:Float,"
            "fd:FixedDecimal(10.3),s:String(4),w:WString(4),vs:V_String,vw:V_WString,"
            "dt:Date,t:Time,ts:DateTime,g:SpatialObj,bl:Blob\n"
            "True,255,-32768,-2147483648,9223372036854775807,0.1,1.5,-12.345,\"a,b\",\xCE\xA9x,"
            "caf\xC3\xA9,\"line\nbreak\",2024-02-29,12:00:00,2024-02-29 12:00:00,"
            "POINT (1.5 -2),AAEC/w==\n"
            ",,,,,,,,,,,,,,,,\n"
            "False,0,1,2,3,1e+300,-0.25,0.000,\"\",\"\",\"\",\"\",1400-01-01,00:00:00,"
            "9999-12-31 23:59:59,\"POLYGON ((0 0, 1 0, 1 1, 0 0))\",\"\"\n");
  VorlentCli::CsvInput in(source);
  std::string copy = dir.File("copy.csv");
  {
    FILE* f = std::fopen(copy.c_str(), "wb");
    VorlentCli::CsvWriter writer(f, true);
    writer.Begin(in.Layout());
    // The source is read here and again for the comparison below, so ReadRecords has to start from
    // the first row at each call.
    in.ReadRecords(
        [&](const KBT::RecordData* r) {
          writer.Write(r);
          return true;
        },
        [](double) {});
    writer.Finish({});
    std::fclose(f);
  }
  VorlentCli::CsvInput back(copy);
  EXPECT_EQ(back.Layout().GetRecordXmlMetaData(true), in.Layout().GetRecordXmlMetaData(true));
  EXPECT_EQ(ReadAll(back), ReadAll(in));
  auto rows = ReadAll(back);
  ASSERT_EQ(rows.size(), 3u);
  // The shortest text that reads back as the same double, not a longer expansion of it.
  EXPECT_EQ(rows[0][5], "0.1");
  EXPECT_EQ(rows[0][15], "POINT (1.500000 -2.000000)");  // the WKT writer's own form
  EXPECT_EQ(rows[1][0], "<null>");
  // Column 8 is the String(4) whose cell was quoted and empty; "<null>" here would mean that the
  // writer lost the quotes.
  EXPECT_EQ(rows[2][8], "");
}

TEST(CsvInput, ProgressFollowsTheFileAndEndsAtOne) {
  ScratchFolder dir;
  std::string path = dir.File("many.csv");
  std::string body = "n\n";
  // About 109 KB in all, enough for the reader to report progress several times along the way.
  for (int i = 0; i < 20000; ++i) body += std::to_string(i) + "\n";
  WriteFile(path, body);
  VorlentCli::CsvInput in(path);
  std::vector<double> seen;
  uint64_t rows = in.ReadRecords([](const KBT::RecordData*) { return true; },
                                 [&](double f) { seen.push_back(f); });
  EXPECT_EQ(rows, 20000u);
  ASSERT_GE(seen.size(), 4u);
  // Equal neighbours are allowed; only a step back fails.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
  // Exactly 1.0, not merely close to it: the last report must stand for the finished file.
  EXPECT_EQ(seen.back(), 1.0);
}

}  // namespace

// The pass that settles the types of a large file heeds the run's cancel; a
// file whose types are all given makes no such pass.
TEST(CsvInput, TheTypePassOfALargeFileHeedsTheCancel) {
  ScratchFolder dir;
  std::string untyped = "id,name\n", typed = "id:Int32,name:V_WString\n";
  // Both files get the same rows and differ only in their headers, so the header alone decides
  // whether opening makes the pass over the types.
  for (int i = 0; i < 10000; ++i) {
    const std::string row = std::to_string(i) + ",x" + std::to_string(i) + "\n";
    untyped += row;
    typed += row;
  }
  const std::string untypedPath = dir.File("untyped.csv"), typedPath = dir.File("typed.csv");
  WriteFile(untypedPath, untyped);
  WriteFile(typedPath, typed);
  VorlentCli::ResetCancel();
  // Cancels through the function itself, with no signal raised. The answer must be Cancelled, or
  // the two checks below would prove nothing.
  ASSERT_EQ(VorlentCli::RequestCancel(SIGINT), VorlentCli::CancelAnswer::Cancelled);
  EXPECT_THROW(VorlentCli::CsvInput in(untypedPath), VorlentCli::RunCancelled);
  // The cancel is still pending here, which is what makes this check mean something.
  EXPECT_NO_THROW(VorlentCli::CsvInput in(typedPath));
  // The cancel outlives the objects that saw it, so it is cleared for the reopening below and for
  // tests that run later in the same process.
  VorlentCli::ResetCancel();
  VorlentCli::CsvInput in(untypedPath);
  // The same file now opens and its types are settled: the ids 0 to 9999 fit Int32.
  EXPECT_EQ(in.Columns()[0].type, KBT::E_FT_Int32);
}
