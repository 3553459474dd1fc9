/*
 * Builds each CSV row in one string buffer and hands it to the file as a whole. Header names and
 * field values both pass through AppendCell, which decides on quoting, and FlushLine ends the row
 * and empties the buffer for the next one. Begin has to come before Write: it keeps a pointer to
 * the layout that Write walks, so that layout must outlive the writing.
 */
#include "host/cli/csv_writer.h"

#include <csv.h>

#include <cerrno>
#include <cstring>

#include "host/cli/cli_error.h"
#include "host/cli/csv_input.h"
#include "host/cli/field_text.h"
#include "recordlib/error.h"
#include "recordlib/utf8_text.h"

namespace VorlentCli {

namespace {

bool NeedsQuotes(const char* text, size_t n) {
  if (n == 0) return true;  // "" tells the empty text from a null
  for (size_t i = 0; i < n; ++i)
    if (text[i] == ',' || text[i] == '"' || text[i] == '\n' || text[i] == '\r') return true;
  return false;
}

}  // namespace

std::string CsvHeaderCell(const KBT::FieldBase& field, bool typed) {
  std::string cell = KBT::WideToUtf8(field.GetFieldName().c_str(), field.GetFieldName().Length());
  // A name such as "a:b" would be read as the name "a" with the type "b".
  if (!typed && !HeaderCellHasType(cell)) return cell;
  KBT::E_FieldType type = field.GetFieldType();
  cell += ":" + KBT::WideToUtf8(KBT::GetNameFromFieldType(type));
  // Only these types need a size to be read back: a String of 8 gets "(8)", a FixedDecimal of size
  // 19 and scale 4 gets "(19.4)".
  switch (type) {
    case KBT::E_FT_String:
    case KBT::E_FT_WString:
    case KBT::E_FT_V_String:
    case KBT::E_FT_V_WString:
      cell += "(" + std::to_string(field.GetSize()) + ")";
      break;
    case KBT::E_FT_FixedDecimal:
      cell += "(" + std::to_string(field.GetSize()) + "." + std::to_string(field.GetScale()) + ")";
      break;
    default:
      break;
  }
  return cell;
}

void CsvWriter::AppendCell(const char* text, size_t n) {
  if (!NeedsQuotes(text, n)) {
    line_.append(text, n);
    return;
  }
  // The worst case is a text of nothing but quotes, each doubled, plus the two outer ones. For the
  // three characters a"b, 8 bytes are reserved, 6 are written and the rest is cut off again.
  size_t at = line_.size();
  line_.resize(at + 2 * n + 2);
  size_t written = csv_write(&line_[at], 2 * n + 2, text, n);
  line_.resize(at + written);
}

void CsvWriter::FlushLine() {
  line_ += '\n';
  if (std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size())
    throw Utf8Error(std::string("cannot write the CSV file: ") + std::strerror(errno));
  line_.clear();
}

void CsvWriter::Begin(const KBT::RecordInfo& layout) {
  layout_ = &layout;
  for (unsigned i = 0; i < layout.NumFields(); ++i) {
    if (i) line_ += ',';
    std::string cell = CsvHeaderCell(*layout.GetField(i), typedHeader_);
    AppendCell(cell.data(), cell.size());
  }
  FlushLine();
}

void CsvWriter::Write(const KBT::RecordData* record) {
  for (unsigned i = 0; i < layout_->NumFields(); ++i) {
    if (i) line_ += ',';
    value_.clear();
    // A null leaves nothing between the commas; an empty text still reaches AppendCell and comes
    // out as a pair of quotes.
    if (AppendFieldText(*layout_->GetField(i), record, value_))
      AppendCell(value_.data(), value_.size());
  }
  FlushLine();
}

void CsvWriter::Finish(const RunContext&) {}

}  // namespace VorlentCli
