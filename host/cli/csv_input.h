// CsvInput: a CSV file as one of a tool's inputs: its layout, from the header
// row, and its records.
//
// The header names the columns (UTF-8, as every cell). A name may carry its
// type after a colon, "amount:Double", with a size and scale where the type
// has them, "code:String(8)", "price:FixedDecimal(12.2)" (the type names are
// the record library's: Bool, Byte, Int16, Int32, Int64, FixedDecimal, Float,
// Double, String, WString, V_String, V_WString, Date, Time, DateTime, Blob,
// SpatialObj; case does not matter). The text after a cell's last colon is
// its type when it is empty, holds a '(' or is a letter followed by letters,
// digits and '_', and it must then name a type ("x:Int99" and "x:" are
// refused); any other colon is part of the name ("12:30", "http://x"). A name
// that holds such a colon takes its type after one more: "a:b:V_WString" is
// the column "a:b". A column without a type gets the
// narrowest type that reads every one of its values (nulls aside), tried in
// the order Bool, Int32, Int64, Double, Date, DateTime, SpatialObj, else
// V_WString (a column that holds -2147483648, which R reads as its NA
// integer, is not inferred Int32); finding it costs one extra pass over the file, made when the
// input is opened (the file is opened once: a pipe or FIFO is copied to the
// temp folder first, see input_source.h). Values are read as field_text.h
// describes.
//
// Blank lines before the header are skipped. After it, a blank line is a row
// whose one value is null in a file of one column (the writer writes such a
// row so); in a file of more columns every row has its commas, so a blank
// line holds no row and is skipped. The line end that ends the last line is
// no row of its own.
//
// Every fault names the file, the line and the column (counted from 1):
// "orders.csv:12:3: ...". Nothing but one block of the file is held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/cli/input_file.h"
#include "host/cli/input_source.h"
#include "recordlib/record_info.h"

namespace VorlentCli {

struct CsvColumn {
  std::string name;
  KBT::E_FieldType type = KBT::E_FT_Unknown;  // Unknown: to be inferred
  int size = 0;
  int scale = 0;
};

// Whether the header cell gives a type: the text after its last ':' is
// empty, holds a '(' or is a letter followed by letters, digits and '_'.
bool HeaderCellHasType(const std::string& cell);

// The column a header cell declares. Throws Error for a type that is missing
// or unknown or a malformed size, naming `where` ("file:line:column").
CsvColumn ParseHeaderCell(const std::string& cell, const std::string& where);

class CsvInput : public InputFile {
 public:
  // Reads the header and settles every column's type. A stream is copied
  // into `tempFolder` (default: $TMPDIR, else /tmp). Throws Error, and
  // RunCancelled when the run's cancel comes during the pass that settles
  // the types.
  explicit CsvInput(std::string path, const std::string& tempFolder = std::string());

  const std::string& Path() const { return source_.Path(); }
  const KBT::RecordInfo& Layout() const { return layout_; }
  const std::vector<CsvColumn>& Columns() const { return columns_; }
  // The layout's RecordInfo XML, as an engine passes it to II_Init.
  std::u16string RecordInfoXml() const override;

  // Reads every row into a record and hands it to `push` (which returns false
  // to stop); `progress` gets the share of the file read, every few thousand
  // rows and at the end. Returns the rows pushed. Throws Error for a bad row.
  uint64_t ReadRecords(const std::function<bool(const KBT::RecordData*)>& push,
                       const std::function<void(double)>& progress) override;

 private:
  void InferTypes();
  void BuildLayout();

  InputSource source_;
  const std::string& path_;
  std::vector<CsvColumn> columns_;
  KBT::RecordInfo layout_;
};

}  // namespace VorlentCli
