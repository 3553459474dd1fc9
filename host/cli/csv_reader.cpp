#include "host/cli/csv_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/cli/cli_error.h"
#include "recordlib/error.h"

namespace VorlentCli {

namespace {

constexpr size_t kBlockBytes = 1 << 20;

// RFC 4180 keeps blanks inside a cell; libcsv would trim them.
int NoSpace(unsigned char) {
  return 0;
}

}  // namespace

CsvReader::CsvReader(const InputSource& source) : source_(source), size_(source.Size()) {
  if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL | CSV_REPALL_NL) != 0)
    throw KBT::Error("Out of memory for the CSV reader.");
  parserReady_ = true;
  csv_set_space_func(&parser_, NoSpace);
  // A small file needs no block of full size.
  block_.resize(size_ > 0 && size_ < kBlockBytes ? static_cast<size_t>(size_) + 1 : kBlockBytes);
}

CsvReader::~CsvReader() {
  if (parserReady_) csv_free(&parser_);
}

void CsvReader::Fail(const std::string& what) const {
  throw Utf8Error(source_.Path() + ":" + std::to_string(line_) + ":" +
                  std::to_string(building_.Size() + 1) + ": " + what);
}

void CsvReader::CellEntry(void* text, size_t n, void* self) {
  CsvReader* r = static_cast<CsvReader*>(self);
  CsvRow& row = r->building_;
  if (text && r->nulRead_ && r->nulLine_ == 0) {
    const char* bytes = static_cast<const char*>(text);
    if (const void* nul = std::memchr(bytes, 0, n)) {
      // The cell ends on the current line; the NUL may lie lines before that.
      const char* at = static_cast<const char*>(nul);
      r->nulLine_ = r->line_ - static_cast<uint64_t>(std::count(at, bytes + n, '\n'));
      r->nulColumn_ = row.Size() + 1;
    }
  }
  if (text) row.bytes_.append(static_cast<const char*>(text), n);
  row.ends_.push_back(row.bytes_.size());
  row.nulls_.push_back(text == nullptr);
  row.lines_.push_back(r->line_);
}

// The parser reports every line end outside a row as a row of no cells: a
// blank line, or the "\n" of a row's "\r\n".
void CsvReader::RowEntry(int terminator, void* self) {
  CsvReader* r = static_cast<CsvReader*>(self);
  bool crBefore = r->endedByCr_;
  r->endedByCr_ = terminator == '\r';
  if (r->building_.Size() == 0) {
    if (terminator == '\n' && crBefore) return;
    r->building_.blankLine_ = r->line_;
  }
  if (r->parsedCount_ == r->parsed_.size()) r->parsed_.emplace_back();
  std::swap(r->parsed_[r->parsedCount_++], r->building_);
  r->building_.Clear();
}

// Thrown here rather than from the parser's callback, which C code calls.
void CsvReader::ThrowIfNulSeen() const {
  if (nulLine_ != 0)
    throw Utf8Error(source_.Path() + ":" + std::to_string(nulLine_) + ":" +
                    std::to_string(nulColumn_) +
                    ": the cell holds a NUL byte (byte 0), which no text may hold");
}

// Fed one line at a time, so that each cell and row is told the line it ends on.
void CsvReader::Feed(const char* bytes, size_t n) {
  while (n > 0) {
    const char* nl = static_cast<const char*>(std::memchr(bytes, '\n', n));
    size_t piece = nl ? static_cast<size_t>(nl - bytes) + 1 : n;
    if (csv_parse(&parser_, bytes, piece, CellEntry, RowEntry, this) != piece) {
      int e = csv_error(&parser_);
      Fail(e == CSV_EPARSE ? "malformed CSV: a quote inside an unquoted cell, or text after a "
                             "closing quote"
                           : csv_strerror(e));
    }
    ThrowIfNulSeen();
    consumed_ += piece;
    bytes += piece;
    n -= piece;
    if (nl) ++line_;
  }
}

bool CsvReader::Fill() {
  parsedCount_ = 0;
  nextParsed_ = 0;
  while (parsedCount_ == 0) {
    if (atEnd_) return false;
    size_t n = source_.ReadAt(offset_, block_.data(), block_.size());
    offset_ += n;
    // Cells are searched for a NUL only once the file has shown one: a cell
    // that holds it was read in this block or a later one.
    nulRead_ = nulRead_ || std::memchr(block_.data(), 0, n) != nullptr;
    if (n == 0) {
      atEnd_ = true;
      const int finished = csv_fini(&parser_, CellEntry, RowEntry, this);
      ThrowIfNulSeen();
      if (finished != 0) {
        --line_;  // the text ran to the end of the file
        Fail("a quoted cell is not closed before the end of the file");
      }
      continue;
    }
    const char* p = block_.data();
    if (!bomChecked_) {
      bomChecked_ = true;
      if (n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
        p += 3;
        n -= 3;
        consumed_ += 3;
      }
    }
    Feed(p, n);
  }
  return true;
}

bool CsvReader::Next(CsvRow& row) {
  if (nextParsed_ == parsedCount_ && !Fill()) return false;
  std::swap(row, parsed_[nextParsed_++]);
  return true;
}

double CsvReader::Fraction() const {
  return size_ == 0 ? 1.0 : static_cast<double>(consumed_) / static_cast<double>(size_);
}

}  // namespace VorlentCli
