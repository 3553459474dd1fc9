/*
 * Turns a CSV file into typed records in separate passes over one source, each with its own
 * CsvReader that starts at the beginning and skips the header through NextHeader. The constructor
 * parses the header cells, runs InferTypes only if some column still has the type Unknown, and
 * then has BuildLayout turn the settled columns into the record layout. ReadRecords depends on
 * that layout, whose fields stand in the same order as the columns, so one index serves for both.
 * Faults are thrown through Fail with a position in front.
 */
#include "host/cli/csv_input.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "host/cli/cli_error.h"
#include "host/cli/csv_reader.h"
#include "host/cli/field_text.h"
#include "host/cli/run_cancel.h"
#include "recordlib/error.h"
#include "recordlib/utf8_text.h"

namespace VorlentCli {

namespace {

constexpr int kDefaultFixedTextSize = 255;
constexpr int kLongestVString = 2147483647;
constexpr int kLongestVWString = 1073741823;
constexpr uint64_t kProgressEveryRows = 4096;

std::string Where(const std::string& path, uint64_t line, size_t column) {
  return path + ":" + std::to_string(line) + ":" + std::to_string(column);
}

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw Utf8Error(where + ": " + what);
}

// Compares byte by byte. The casts matter because tolower is undefined for negative char values,
// which bytes above 127 can be.
bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Walks the enum values from Bool to SpatialObj, both included, so only a type between these two
// can be named in a header. Unknown is the answer for no match, and the caller must check for it.
KBT::E_FieldType TypeNamed(const std::string& name) {
  for (int t = KBT::E_FT_Bool; t <= KBT::E_FT_SpatialObj; ++t) {
    auto type = static_cast<KBT::E_FieldType>(t);
    if (SameNoCase(name, KBT::WideToUtf8(KBT::GetNameFromFieldType(type)))) return type;
  }
  return KBT::E_FT_Unknown;
}

// from_chars stops at the first character it cannot use, so the end check is what refuses "12x". A
// leading blank or "+" and a value too large for int are refused too. v may have been written even
// when the result is false.
bool ParseSmallInt(const std::string& t, int& v) {
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && end == t.data() + t.size() && !t.empty();
}

// Keeps a huge cell from filling the message: a text of 61 bytes shows its first 60 and then
// "...".
std::string Quoted(std::string_view text) {
  constexpr size_t kShown = 60;
  std::string s(text.substr(0, kShown));
  return "\"" + s + (text.size() > kShown ? "...\"" : "\"");
}

// R reads the least Int32 as its NA integer: a column that holds it is
// inferred wider, so that the value reaches R.
bool IsRNaInteger(std::string_view t) {
  // The whole cell has to be the number: "-2147483648" matches, "-2147483648.0" does not, as
  // parsing stops at the point.
  long long v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && end == t.data() + t.size() && v == INT32_MIN;
}

bool FitsInferred(KBT::E_FieldType type, std::string_view t) {
  return TextIsOfType(type, t) && !(type == KBT::E_FT_Int32 && IsRNaInteger(t));
}

// The header row: the first row that is not a blank line.
bool NextHeader(CsvReader& reader, CsvRow& header) {
  // Leaves the reader just before the first row after the header, which is where the later passes
  // pick up.
  while (reader.Next(header))
    if (header.Size() > 0) return true;
  return false;
}

}  // namespace

bool HeaderCellHasType(const std::string& cell) {
  size_t colon = cell.rfind(':');
  if (colon == std::string::npos) return false;
  std::string_view spec = std::string_view(cell).substr(colon + 1);
  // An empty type or one with a parenthesis counts as a type, so that ParseHeaderCell refuses a
  // malformed one instead of taking it silently into the name.
  if (spec.empty() || spec.find('(') != std::string_view::npos) return true;
  auto letter = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
  if (!letter(spec[0])) return false;
  for (char ch : spec)
    if (!letter(ch) && !(ch >= '0' && ch <= '9') && ch != '_') return false;
  return true;
}

CsvColumn ParseHeaderCell(const std::string& cell, const std::string& where) {
  CsvColumn c;
  c.name = cell;
  // "12:30", "http://x": a colon that no type follows belongs to the name.
  if (!HeaderCellHasType(cell)) return c;
  const std::string hint = " (a name with a ':' in it takes its type after one more ':', as " +
                           Quoted(cell + ":V_WString") + ")";
  size_t colon = cell.rfind(':');
  std::string spec = cell.substr(colon + 1);
  if (spec.empty())
    Fail(where, "the type after the last ':' of " + Quoted(cell) + " is missing" + hint);
  std::string typeName = spec, args;
  size_t paren = spec.find('(');
  if (paren != std::string::npos) {
    if (spec.back() != ')') Fail(where, "the type " + Quoted(spec) + " lacks its closing ')'");
    typeName = spec.substr(0, paren);
    // For "String(8)" paren is 6 and the length 9, so 9 - 6 - 2 = 1 character, "8", is taken. The
    // check for the closing parenthesis keeps this count from going below zero. "()" leaves args
    // empty, which is the same as giving no size.
    args = spec.substr(paren + 1, spec.size() - paren - 2);
  }
  KBT::E_FieldType type = TypeNamed(typeName);
  if (type == KBT::E_FT_Unknown) Fail(where, "unknown field type " + Quoted(typeName) + hint);
  c.name = cell.substr(0, colon);
  c.type = type;
  if (!args.empty()) {
    // "(12.2)" needs no quotes in a CSV header; "(12,2)" is read as well.
    size_t comma = args.find_first_of(".,");
    std::string size = args.substr(0, comma);
    // Zero is refused here because a size of 0 means "not given" to BuildLayout.
    if (!ParseSmallInt(size, c.size) || c.size <= 0)
      Fail(where, "the size " + Quoted(size) + " is not a positive whole number");
    if (comma != std::string::npos) {
      std::string scale = args.substr(comma + 1);
      if (!ParseSmallInt(scale, c.scale) || c.scale < 0)
        Fail(where, "the scale " + Quoted(scale) + " is not a whole number");
    }
  }
  return c;
}

// path_ is bound to the source's own path, so source_ has to be declared before path_ in the
// class: members are initialized in the order of declaration.
CsvInput::CsvInput(std::string path, const std::string& tempFolder)
    : source_(std::move(path), TempParentFolder(tempFolder)), path_(source_.Path()) {
  CsvReader reader(source_);
  CsvRow header;
  if (!NextHeader(reader, header)) Fail(path_, "the file has no header row");
  for (size_t i = 0; i < header.Size(); ++i) {
    CsvCell cell = header.Cell(i);
    std::string where = Where(path_, cell.line, i + 1);
    if (cell.isNull || cell.text.empty()) Fail(where, "a column without a name");
    if (!TextIsOfType(KBT::E_FT_V_WString, cell.text))
      Fail(where, "the name " + Quoted(cell.text) + " of column " + std::to_string(i + 1) +
                      " is not UTF-8 text");
    columns_.push_back(ParseHeaderCell(std::string(cell.text), where));
    // Checked again after parsing, since a cell such as ":Double" is not empty but leaves no name
    // once its type is cut off.
    if (columns_.back().name.empty()) Fail(where, "a column without a name");
  }
  for (const CsvColumn& c : columns_)
    if (c.type == KBT::E_FT_Unknown) {
      // One call settles every untyped column, hence the break.
      InferTypes();
      break;
    }
  BuildLayout();
}

void CsvInput::InferTypes() {
  // Candidate types of each column, narrowest first; a value drops those it does not fit.
  static const KBT::E_FieldType kOrder[] = {
      KBT::E_FT_Bool, KBT::E_FT_Int32,    KBT::E_FT_Int64,     KBT::E_FT_Double,
      KBT::E_FT_Date, KBT::E_FT_DateTime, KBT::E_FT_SpatialObj};
  constexpr size_t kKinds = sizeof kOrder / sizeof kOrder[0];
  // One bit per candidate, bit 0 for Bool: seven kinds give 127. A column that loses Bool and
  // Int32 is left with 124, whose lowest bit stands for Int64.
  std::vector<uint32_t> open(columns_.size(), (1u << kKinds) - 1);
  // Tells a column of nulls alone from one whose values fit: both may have all bits set, and
  // without this flag the former would become Bool.
  std::vector<bool> seen(columns_.size(), false);
  CsvReader reader(source_);
  CsvRow row;
  NextHeader(reader, row);
  uint64_t rows = 0;
  while (reader.Next(row)) {
    // The pass over a large file heeds the run's cancel, every 4,096 rows.
    if ((++rows & 4095) == 0 && g_cancelRequested != 0) throw RunCancelled();
    // A row of the wrong width is not refused in this pass; its extra cells are ignored here, and
    // ReadRecords reports it.
    size_t n = std::min(row.Size(), columns_.size());
    for (size_t i = 0; i < n; ++i) {
      if (columns_[i].type != KBT::E_FT_Unknown || open[i] == 0) continue;
      CsvCell cell = row.Cell(i);
      if (cell.isNull) continue;
      seen[i] = true;
      // Every open candidate is tested, not just the narrowest, because a wider one must also have
      // fitted all earlier values by the time the narrower ones drop out.
      for (size_t k = 0; k < kKinds; ++k)
        if ((open[i] & (1u << k)) && !FitsInferred(kOrder[k], cell.text)) open[i] &= ~(1u << k);
    }
  }
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].type != KBT::E_FT_Unknown) continue;
    // Stays in force for a column without values and for one that has lost every candidate.
    columns_[i].type = KBT::E_FT_V_WString;
    if (!seen[i]) continue;
    for (size_t k = 0; k < kKinds; ++k)
      if (open[i] & (1u << k)) {
        columns_[i].type = kOrder[k];
        break;
      }
  }
}

void CsvInput::BuildLayout() {
  for (size_t i = 0; i < columns_.size(); ++i) {
    CsvColumn& c = columns_[i];
    if (c.size == 0) {
      switch (c.type) {
        case KBT::E_FT_String:
        case KBT::E_FT_WString:
          c.size = kDefaultFixedTextSize;
          break;
        case KBT::E_FT_V_String:
          c.size = kLongestVString;
          break;
        case KBT::E_FT_V_WString:
          c.size = kLongestVWString;
          break;
        case KBT::E_FT_FixedDecimal:
          c.size = 19;
          // ParseHeaderCell sets a scale only after a size, so a bare FixedDecimal becomes 19.2,
          // while "FixedDecimal(12)" skips this switch and keeps scale 0.
          c.scale = c.scale ? c.scale : 2;
          break;
        default:
          break;
      }
    }
    KBT::Tstr<KBT::WChar> name = KBT::Utf8ToWide(c.name.data(), c.name.size());
    try {
      layout_.AddField(KBT::WStringNoCase(name.c_str()), c.type, c.size, c.scale);
    } catch (const KBT::Error& e) {
      Fail(Where(path_, 1, i + 1), KBT::WideToUtf8(e.GetMessage()));
    }
  }
}

std::u16string CsvInput::RecordInfoXml() const {
  KBT::Tstr<KBT::WChar> xml = layout_.GetRecordXmlMetaData(true);
  return std::u16string(xml.c_str(), xml.Length());
}

uint64_t CsvInput::ReadRecords(const std::function<bool(const KBT::RecordData*)>& push,
                               const std::function<void(double)>& progress) {
  CsvReader reader(source_);
  CsvRow row;
  NextHeader(reader, row);
  // One record serves all rows, so what push receives is overwritten by the next row and must be
  // used or copied before push returns.
  KBT::SmartPointerRefObj<KBT::Record> record = layout_.CreateRecord();
  uint64_t rows = 0;
  std::string why;
  while (reader.Next(row)) {
    // A blank line is the null of a one-column file, as the writer writes
    // it; in a wider file every row has its commas, so the line holds nothing.
    const bool blank = row.Size() == 0;
    if (blank && columns_.size() != 1) continue;
    if (!blank && row.Size() != columns_.size()) {
      // With three columns, a row of five cells is reported at column 4, on the line of that first
      // surplus cell; a row of two is reported at column 2, on the line where the row ends.
      size_t column = std::min(row.Size(), columns_.size()) + 1;
      uint64_t line = row.Size() > columns_.size() ? row.Cell(columns_.size()).line : row.Line();
      Fail(Where(path_, line, row.Size() > columns_.size() ? column : row.Size()),
           "the row has " + std::to_string(row.Size()) + (row.Size() == 1 ? " field" : " fields") +
               ", the header " + std::to_string(columns_.size()));
    }
    record->Reset();
    for (size_t i = 0; i < columns_.size(); ++i) {
      const KBT::FieldBase* field = layout_.GetField(static_cast<unsigned>(i));
      if (blank) {
        field->SetNull(record.get());
        continue;
      }
      CsvCell cell = row.Cell(i);
      if (cell.isNull) {
        field->SetNull(record.get());
        continue;
      }
      if (!SetFieldFromText(*field, record.get(), cell.text, why))
        Fail(Where(path_, cell.line, i + 1),
             "the value " + Quoted(cell.text) + " of column \"" + columns_[i].name + "\" " + why);
    }
    // Counted before the push, so the row at which push asks to stop is part of the result.
    ++rows;
    if (!push(record->GetRecord())) break;
    if (rows % kProgressEveryRows == 0) progress(reader.Fraction());
  }
  // Reported after an early stop as well, so 1.0 means the reading is over, not that the whole
  // file was read.
  progress(1.0);
  return rows;
}

}  // namespace VorlentCli
