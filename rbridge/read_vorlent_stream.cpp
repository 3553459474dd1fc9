/*
 * Turns a stream of layout XML, field-info blocks, a count and flagged records into R data frames,
 * with one translation column per field. ReadHeader must run once on a fresh reader, and
 * ReadRecords may then be called again and again, each call going on where the last one stopped.
 * The layout, the single record buffer, the columns and the count of records left are shared
 * between those calls. ReadMetaInfo is a separate path: it reads the stream from its start and
 * closes it, so a reader serves either metadata or records. Both paths end in AsDataFrame, which
 * sets the class in place where it can and calls R where it cannot.
 */
#include "rbridge/read_vorlent_stream.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "rbridge/utf8_names.h"
#include "recordlib/error.h"
#include "recordlib/latin1.h"
#include "recordlib/message.h"
#include "recordlib/wstring_nocase.h"
#include "vqdb/layout_xml.h"
#include "vqdb/rcomm_flags.h"

namespace Vorlent::RBridge {

using KBT::Error;
using KBT::Tstr;
using KBT::WChar;
using OpenVQDB::RCommFlags;

namespace {

// Room reserved ahead for one chunk's values; a larger chunk grows past it.
// A count from a damaged stream must not reserve memory the records never fill.
constexpr long long kMaxReserve = 1 << 20;
// Once the room is full of records that came, the room grows to the count,
// but to at most this many times the records there: one copy of each column
// for most inputs, and never more than a few times the memory of what a
// stream really held.
constexpr long long kGrowthLimit = 8;

// Only the letters a to z are folded, independent of the locale; other units must match exactly.
// Text after the prefix does not matter.
bool StartsWithNoCase(const Tstr<WChar>& text, const char* prefix) {
  size_t n = std::char_traits<char>::length(prefix);
  // Keeps the loop below within the text; a text shorter than the prefix cannot match.
  if (text.Length() < n) return false;
  const WChar* t = text.c_str();
  for (size_t i = 0; i < n; ++i) {
    WChar a = t[i];
    WChar b = static_cast<unsigned char>(prefix[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<WChar>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<WChar>(b - 32);
    if (a != b) return false;
  }
  return true;
}

std::string Narrow(const Tstr<WChar>& text) {
  Tstr<char> narrow = KBT::ConvertToAString(text.c_str(), text.Length());
  return std::string(narrow.c_str(), narrow.Length());
}

// These are the types whose columns fill an integer buffer, which an R factor needs. Int64 is left
// out because it reaches R as doubles.
bool TakesFactorCodes(KBT::E_FieldType type) {
  return type == KBT::E_FT_Byte || type == KBT::E_FT_Int16 || type == KBT::E_FT_Int32;
}

// Narrowed texts are Latin-1 by construction (units above 255 became '?'),
// so they are marked so, whatever R's native encoding is.
SEXP MakeLatin1(const std::string& text) {
  return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_LATIN1);
}

// Field names reach R as UTF-8, as the values do.
std::string NameInUtf8(const Tstr<WChar>& name) {
  return EncodeUtf8Name(name.c_str(), name.Length());
}

SEXP MakeUtf8(const std::string& text) {
  return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8);
}

// Whether as.data.frame would give the list back with nothing changed but its
// class and row names: columns that are plain vectors or factors of one
// length, and names that make.names leaves as they are.
bool IsFrameAsItIs(SEXP list) {
  // Each false here only sends the list through R's as.data.frame, so a doubtful case must answer
  // false. A list without columns does too, as there is no first column to take the row count
  // from.
  R_xlen_t n = Rf_xlength(list);
  if (n == 0) return false;
  R_xlen_t rows = Rf_xlength(VECTOR_ELT(list, 0));
  // The short form of row names set in AsDataFrame holds the row count as an int.
  if (rows > INT32_MAX) return false;
  for (R_xlen_t k = 0; k < n; ++k) {
    SEXP column = VECTOR_ELT(list, k);
    switch (TYPEOF(column)) {
      case LGLSXP:
      case INTSXP:
      case REALSXP:
      case STRSXP:
        break;
      default:
        return false;
    }
    // A column with dimensions is a matrix or array, which as.data.frame may split into several
    // columns.
    if (Rf_xlength(column) != rows || Rf_getAttrib(column, R_DimSymbol) != R_NilValue) return false;
    SEXP cls = Rf_getAttrib(column, R_ClassSymbol);
    // The class must be exactly "factor". The AsIs columns of serialized objects and WKT text
    // therefore take the way through R.
    if (cls != R_NilValue && !(Rf_xlength(cls) == 1 && Rf_inherits(column, "factor"))) return false;
  }
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return false;
  // Builds make.names(names, unique = TRUE). Duplicates fail the comparison below: "a", "a" would
  // come back as "a", "a.1".
  Rcpp::Shield<SEXP> call(RGuarded([&] {
    SEXP c = PROTECT(Rf_lang3(Rf_install("make.names"), names, Rf_ScalarLogical(TRUE)));
    SET_TAG(CDDR(c), Rf_install("unique"));
    UNPROTECT(1);
    return c;
  }));
  Rcpp::Shield<SEXP> made(Rcpp::Rcpp_eval(call, R_BaseEnv));
  return R_compute_identical(names, made, 16) != 0;
}

SEXP AsDataFrame(SEXP list) {
  if (Rf_inherits(list, "data.frame")) return list;
  // The columns already are what as.data.frame would make of them: the frame
  // is the list with the class and automatic row names, set here at once
  // rather than through as.data.frame's copies of every column.
  if (IsFrameAsItIs(list)) {
    return RGuarded([&] {
      R_xlen_t rows = Rf_xlength(VECTOR_ELT(list, 0));
      SEXP rowNames = PROTECT(Rf_allocVector(INTSXP, rows > 0 ? 2 : 0));
      if (rows > 0) {
        // R's compact form of automatic row names: three rows are stored as NA, -3. A frame
        // without rows gets an empty integer vector instead.
        INTEGER(rowNames)[0] = NA_INTEGER;
        INTEGER(rowNames)[1] = -static_cast<int>(rows);
      }
      Rf_setAttrib(list, R_RowNamesSymbol, rowNames);
      Rf_setAttrib(list, R_ClassSymbol, Rf_mkString("data.frame"));
      UNPROTECT(1);
      return list;
    });
  }
  // The list is the caller's to protect; the result comes back unprotected on every path.
  Rcpp::Shield<SEXP> call(RGuarded([&] { return Rf_lang2(Rf_install("as.data.frame"), list); }));
  return Rcpp::Rcpp_eval(call, R_GlobalEnv);
}

}  // namespace

FieldKind KindFromSource(const Tstr<WChar>& source) {
  if (StartsWithNoCase(source, "R-DATA:SERIAL")) return Kind_Serial;
  if (StartsWithNoCase(source, "R-DATA:WKT")) return Kind_WKT;
  return Kind_Plain;
}

// The chunk size is only kept here for the caller to ask back through Chunk(); ReadRecords goes by
// its own argument.
ReadVorlentStream::ReadVorlentStream(const Tstr<WChar>& path, long long chunk) : chunk_(chunk) {
  endpoint_.OpenForRead(path);
}

void ReadVorlentStream::ReadHeader() {
  Tstr<WChar> xml = endpoint_.ReadWString();
  layout_ = KBT::RecordInfo();
  OpenVQDB::AddLayoutXml(layout_, xml.c_str());
  record_ = layout_.CreateRecord();
  size_t fields = layout_.NumFields();
  levels_.clear();
  // One slot per field, in layout order. A slot left null means that the column is no factor, and
  // ReadRecords and CheckFactorCodes rely on that.
  levels_.resize(fields);

  RCommFlags::Flag flag = RCommFlags::Read(endpoint_);
  while (flag == RCommFlags::Flag_FieldInfo) {
    Tstr<WChar> name = endpoint_.ReadWString();
    // The block's type and size are read to move the stream on; the layout's own field type
    // decides below. ReadMetaInfo is where these two values are used.
    uint8_t type = 0;
    endpoint_.Read(&type, 1);
    uint32_t size = 0;
    endpoint_.Read(&size, 4);
    uint32_t count = 0;
    endpoint_.Read(&count, 4);
    int index = layout_.GetFieldNum(KBT::WStringNoCase(name), false);
    if (index < 0) {
      throw Error(KBT::MSG_NoXL(u"The field \"@1\" is not contained in the record.", name));
    }
    auto levels = std::make_unique<std::vector<std::string>>();
    // The count comes from the stream, so at most 65536 entries are reserved before any level has
    // arrived. A longer list grows as its levels are read.
    levels->reserve(std::min<uint32_t>(count, 1u << 16));
    for (uint32_t i = 0; i < count; ++i) {
      Tstr<char> level = endpoint_.ReadAString();
      levels->emplace_back(level.c_str(), level.Length());
    }
    // Levels only make a factor of integer codes; for a field of another
    // type the block is read and left aside.
    if (TakesFactorCodes(layout_.GetField(static_cast<unsigned>(index))->GetFieldType())) {
      // A later block for the same field replaces the levels of an earlier one.
      levels_[static_cast<size_t>(index)] = std::move(levels);
    }
    flag = RCommFlags::Read(endpoint_);
  }
  if (flag != RCommFlags::Flag_EndHeader) throw Error("Unexpected value in ReadHeader()");

  int64_t count = 0;
  endpoint_.Read(&count, 8);
  // Zero is a valid count and gives columns without rows.
  if (count < 0) {
    Tstr<WChar> n(static_cast<long long>(count));
    throw Error(KBT::MSG_NoXL(u"The record count @1 in the stream is not valid.", n));
  }
  remaining_ = count;

  names_.clear();
  kinds_.clear();
  columns_.clear();
  columns_.reserve(fields);
  for (size_t k = 0; k < fields; ++k) {
    const KBT::FieldBase* field = layout_.GetField(static_cast<unsigned>(k));
    names_.push_back(NameInUtf8(field->GetFieldNameRef()));
    FieldKind kind = KindFromSource(field->GetSource());
    kinds_.push_back(kind);
    columns_.emplace_back(field->GetFieldType(), kind != Kind_Plain, true);
    // Must be set before the first value is read. Otherwise a value of -2147483648 would widen the
    // column to doubles, and ReadRecords makes factors only of integer vectors.
    if (levels_[k]) columns_.back().HoldCodes();
  }
}

SEXP ReadVorlentStream::ReadRecords(long long n) {
  // With 25 records left and n = 10, successive calls plan 10, 10 and 5 records.
  long long planned = (n != 0 && n < remaining_) ? n : remaining_;
  long long room = std::min(planned, kMaxReserve);
  for (RTranslationVector& column : columns_) column.Reset(room);
  bool ended = false;
  long long row = 0;
  while (row < planned) {
    // Reached only when another record is still planned, so the room always increases. For
    // 20,000,000 planned records it goes from 1,048,576 to 8,388,608 and then to 20,000,000.
    if (row == room) {
      room = std::min(planned, room * kGrowthLimit);
      for (RTranslationVector& column : columns_) column.Grow(room);
    }
    // Each record is preceded by its own flag. A call that stops at its planned count leaves the
    // next flag unread, which is where the following chunk starts.
    RCommFlags::Flag flag = RCommFlags::Read(endpoint_);
    if (flag == RCommFlags::Flag_EndRecords) {
      ended = true;
      break;
    }
    if (flag != RCommFlags::Flag_Record) throw Error("Unexpected value in ReadRecords()");
    // The same record object takes every row, so the columns must collect their values before the
    // next read.
    layout_.Read(endpoint_, record_.get());
    const KBT::RecordData* data = record_->GetRecord();
    for (size_t k = 0; k < columns_.size(); ++k) {
      columns_[k].AddField(layout_.GetField(static_cast<unsigned>(k)), row, data);
    }
    ++row;
  }
  // Has to come before GetVec, which hands the columns' values over to R.
  CheckFactorCodes();
  remaining_ -= planned;
  // The stream has said that no record follows: nothing remains to be read.
  if (ended) remaining_ = 0;

  R_xlen_t fields = static_cast<R_xlen_t>(columns_.size());
  Rcpp::Shield<SEXP> list(RGuarded([&] {
    SEXP l = PROTECT(Rf_allocVector(VECSXP, fields));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, fields));
    for (R_xlen_t k = 0; k < fields; ++k) {
      SET_STRING_ELT(names, k, MakeUtf8(names_[static_cast<size_t>(k)]));
    }
    Rf_setAttrib(l, R_NamesSymbol, names);
    UNPROTECT(2);
    return l;
  }));
  for (R_xlen_t k = 0; k < fields; ++k) {
    // The vector is unprotected until the list holds it, so nothing that allocates in R may come
    // between these two lines.
    SEXP column = columns_[static_cast<size_t>(k)].GetVec();
    SET_VECTOR_ELT(list, k, column);
    const std::vector<std::string>* levels = levels_[static_cast<size_t>(k)].get();
    // R refuses the class "factor" on anything but an integer vector.
    if (levels && TYPEOF(column) == INTSXP) {
      RGuarded([&] {
        R_xlen_t n = static_cast<R_xlen_t>(levels->size());
        SEXP lv = PROTECT(Rf_allocVector(STRSXP, n));
        for (R_xlen_t i = 0; i < n; ++i) {
          const std::string& t = (*levels)[static_cast<size_t>(i)];
          SET_STRING_ELT(lv, i, Rf_mkCharLenCE(t.data(), static_cast<int>(t.size()), CE_UTF8));
        }
        Rf_setAttrib(column, R_LevelsSymbol, lv);
        Rf_setAttrib(column, R_ClassSymbol, Rf_mkString("factor"));
        UNPROTECT(1);
        return R_NilValue;
      });
    }
  }
  // Protected because the result list and the kinds vector are allocated while the frame is still
  // needed.
  Rcpp::Shield<SEXP> frame(AsDataFrame(list));
  return RGuarded([&] {
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(result, 0, frame);
    SEXP kinds = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(kinds_.size()));
    SET_VECTOR_ELT(result, 1, kinds);
    std::copy(kinds_.begin(), kinds_.end(), INTEGER(kinds));
    UNPROTECT(1);
    return result;
  });
}

void ReadVorlentStream::CheckFactorCodes() const {
  // A code outside the levels would make a factor that R cannot use (printing,
  // fwrite or model.matrix of it end the R process): the read fails instead.
  for (size_t k = 0; k < columns_.size(); ++k) {
    const std::vector<std::string>* levels = levels_[k].get();
    if (!levels) continue;
    // R's factor codes are ints, so a larger level count is cut to the greatest code there can be.
    int count = static_cast<int>(std::min<size_t>(levels->size(), INT32_MAX));
    long long bad = columns_[k].FirstCodeOutside(count);
    // With three levels, the codes 1 to 3 and null pass, while 0 or 4 makes the read fail.
    if (bad < 0) continue;
    Tstr<WChar> code(static_cast<long long>(columns_[k].IntegerAt(static_cast<size_t>(bad))));
    Tstr<WChar> n(static_cast<long long>(count));
    throw Error(KBT::MSG_NoXL(
        u"The field \"@1\" holds the factor code @2, which is not one of its @3 levels.",
        layout_.GetField(static_cast<unsigned>(k))->GetFieldNameRef().c_str(), code.c_str(),
        n.c_str()));
  }
}

// Works on local variables and leaves the reader's layout and columns untouched. The record count
// and the records are not read.
SEXP ReadVorlentStream::ReadMetaInfo() {
  Tstr<WChar> xml = endpoint_.ReadWString();
  struct Before {
    uint8_t type;
    uint32_t size;
  };
  std::map<std::u16string, Before> blocks;
  RCommFlags::Flag flag = RCommFlags::Read(endpoint_);
  while (flag == RCommFlags::Flag_FieldInfo) {
    Tstr<WChar> name = endpoint_.ReadWString();
    Before before = {0, 0};
    endpoint_.Read(&before.type, 1);
    endpoint_.Read(&before.size, 4);
    // The first block of a name is kept; emplace ignores a later one with the same name.
    blocks.emplace(std::u16string(name.c_str(), name.Length()), before);
    uint32_t count = 0;
    endpoint_.Read(&count, 4);
    // The levels are not needed here, but they must be consumed to reach the next flag.
    for (uint32_t i = 0; i < count; ++i) endpoint_.ReadAString();
    flag = RCommFlags::Read(endpoint_);
  }
  // The rest works from the XML and blocks already in memory, so the descriptor is given up before
  // parsing and the calls into R.
  endpoint_.Close();

  KBT::RecordInfo layout;
  OpenVQDB::AddLayoutXml(layout, xml.c_str());
  size_t fields = layout.NumFields();
  std::vector<std::string> names, types, sources, descriptions;
  std::vector<double> sizes, scales;
  for (size_t k = 0; k < fields; ++k) {
    const KBT::FieldBase* field = layout.GetField(static_cast<unsigned>(k));
    const KBT::WStringNoCase& name = field->GetFieldNameRef();
    KBT::E_FieldType type = field->GetFieldType();
    uint32_t size = static_cast<uint32_t>(field->GetSize());
    auto block = blocks.find(std::u16string(name.c_str(), name.Length()));
    // A field with a block reports the block's type and size in place of the layout's. The scale,
    // source and description still come from the layout.
    if (block != blocks.end()) {
      type = static_cast<KBT::E_FieldType>(block->second.type);
      size = block->second.size;
    }
    // Comes after the block's type so that it wins: a WKT field is reported as a spatial object
    // whatever either of them says.
    if (StartsWithNoCase(field->GetSource(), "R-DATA:WKT")) type = KBT::E_FT_SpatialObj;
    names.push_back(NameInUtf8(name));
    types.push_back(RTranslationVector::GetTypeName(type));
    sizes.push_back(static_cast<double>(size));
    scales.push_back(static_cast<double>(field->GetScale()));
    sources.push_back(Narrow(field->GetSource()));
    descriptions.push_back(Narrow(field->GetDescription()));
  }

  R_xlen_t n = static_cast<R_xlen_t>(fields);
  Rcpp::Shield<SEXP> list(RGuarded([&] {
    // The two arrays run in parallel over the six output columns: exactly one of them has a
    // non-null entry at each position, which selects a text or a number column.
    const std::vector<std::string>* texts[] = {&names,  &types,   nullptr,
                                               nullptr, &sources, &descriptions};
    const std::vector<double>* numbers[] = {nullptr, nullptr, &sizes, &scales, nullptr, nullptr};
    static const char* const columnNames[] = {"Name",  "Type",   "Size",
                                              "Scale", "Source", "Description"};
    SEXP l = PROTECT(Rf_allocVector(VECSXP, 6));
    SEXP ln = PROTECT(Rf_allocVector(STRSXP, 6));
    for (int c = 0; c < 6; ++c) {
      SET_STRING_ELT(ln, c, Rf_mkChar(columnNames[c]));
      SEXP column;
      if (texts[c]) {
        column = Rf_allocVector(STRSXP, n);
        // Stored in the protected list before it is filled, since making each string allocates and
        // could otherwise let R collect the column.
        SET_VECTOR_ELT(l, c, column);
        for (R_xlen_t i = 0; i < n; ++i) {
          const std::string& text = (*texts[c])[static_cast<size_t>(i)];
          // The encoding mark must match how the bytes were made: names were encoded as UTF-8,
          // while sources and descriptions went through Narrow.
          SET_STRING_ELT(column, i, c == 0 ? MakeUtf8(text) : MakeLatin1(text));
        }
      } else {
        column = Rf_allocVector(REALSXP, n);
        SET_VECTOR_ELT(l, c, column);
        std::copy(numbers[c]->begin(), numbers[c]->end(), REAL(column));
      }
    }
    Rf_setAttrib(l, R_NamesSymbol, ln);
    UNPROTECT(2);
    return l;
  }));
  // A layout without fields still gives the six columns, each empty, and so a frame with no rows.
  return AsDataFrame(list);
}

}  // namespace Vorlent::RBridge
