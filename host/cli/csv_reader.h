// CsvReader: the rows of a CSV file (RFC 4180, UTF-8), one at a time, read
// with libcsv.
//
// Cells are taken as written: blanks around them are kept, a quoted cell may
// hold delimiters, quotes ("") and line breaks, and an empty unquoted cell is
// null while "" is the empty text. A UTF-8 byte order mark at the start is
// skipped. Every line end ("\n", "\r\n" or a lone "\r") ends a row, and the
// end of the file ends the last one when no line end does; a blank line is a
// row of no cells (Size() 0), which the caller reads as its layout needs (a
// null of a file's one column, nothing in a wider file). Every cell knows the
// line of the file on which it ends (lines count from 1), so errors can name
// file, line and column. The reader holds one block of the file and the rows parsed from it,
// never the whole file. Malformed CSV throws Error "<file>:<line>:<column>: ...",
// and so does a NUL byte anywhere in a cell: text cannot hold one, and a value
// cut at it would be read as something it is not.
#pragma once

#include <csv.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/input_source.h"

namespace VorlentCli {

struct CsvCell {
  std::string_view text;
  bool isNull;
  uint64_t line;
};

// One row; its cells stay valid until the next call of CsvReader::Next.
class CsvRow {
 public:
  size_t Size() const { return ends_.size(); }
  CsvCell Cell(size_t i) const {
    size_t begin = i == 0 ? 0 : ends_[i - 1];
    return {std::string_view(bytes_).substr(begin, ends_[i] - begin), nulls_[i] != 0, lines_[i]};
  }
  // The line on which the row ends.
  uint64_t Line() const { return lines_.empty() ? blankLine_ : lines_.back(); }

 private:
  friend class CsvReader;
  void Clear() {
    bytes_.clear();
    ends_.clear();
    nulls_.clear();
    lines_.clear();
    blankLine_ = 0;
  }
  std::string bytes_;
  std::vector<size_t> ends_;
  std::vector<uint8_t> nulls_;
  std::vector<uint64_t> lines_;
  uint64_t blankLine_ = 0;  // a blank line's own line
};

class CsvReader {
 public:
  // Reads the source from its start; the source outlives the reader.
  explicit CsvReader(const InputSource& source);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // The next row into `row`; false at the end of the file.
  bool Next(CsvRow& row);
  // The share of the file's bytes read so far, 0 to 1.
  double Fraction() const;
  const std::string& Path() const { return source_.Path(); }

 private:
  static void CellEntry(void* text, size_t n, void* self);
  static void RowEntry(int terminator, void* self);
  // Parses more of the file; false when nothing is left.
  bool Fill();
  void Feed(const char* bytes, size_t n);
  void ThrowIfNulSeen() const;
  [[noreturn]] void Fail(const std::string& what) const;

  const InputSource& source_;
  uint64_t size_ = 0;
  uint64_t offset_ = 0;
  uint64_t consumed_ = 0;
  csv_parser parser_{};
  bool parserReady_ = false;
  bool atEnd_ = false;
  bool bomChecked_ = false;
  // Whether the last row the parser ended was ended by a "\r", so that the
  // "\n" of a "\r\n" right after it is no blank line.
  bool endedByCr_ = false;
  uint64_t line_ = 1;
  std::vector<char> block_;
  CsvRow building_;
  std::vector<CsvRow> parsed_;
  size_t parsedCount_ = 0;
  size_t nextParsed_ = 0;
  // A cell that held a NUL byte: where (line, column), reported once the
  // parser returns.
  bool nulRead_ = false;
  uint64_t nulLine_ = 0;
  size_t nulColumn_ = 0;
};

}  // namespace VorlentCli
