// WriteVQDBStreaming: one R data frame (or named list of columns) as one chunk
// of records on an output stream (the layout of a chunk is described in
// vqdb/file_vqdb_streaming.h).
//
// Each column becomes a field:
//   kind 2 (serialized R object)  V_String, source "R-DATA:SERIAL" + source
//   kind 3 (WKT text)             V_String, source "R-DATA:WKT" + source
//   any other kind                the type from the column's type name,
//                                 source "R-DATA:" + source
// with the size 536870911 (V_String) or 268435455 (other types) when the type
// name is "factor" or "character", else 0; the layout caps the sizes.
//
// A value its field cannot hold (a date before 1400 or after 9999) is stored
// null, as the record library does, and its conversion message comes back to
// R in the attribute "warnings" of the TRUE result (ConversionMessages), for
// R to give as warnings once the chunk is written.
//
// Everything that can be refused is refused before the stream is touched:
// the arguments, the column lengths, the layout and the columns' conversion
// (texts are made UTF-8 then, so no row fails later; a conversion must give
// one value per row). A chunk therefore holds every row that R announced, or
// the write fails and the chunk has no end.
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "rbridge/conversion_messages.h"
#include "rbridge/entry_arguments.h"
#include "rbridge/entry_points.h"
#include "rbridge/r_guard.h"
#include "rbridge/r_translation_vector.h"
#include "rbridge/stream_registry.h"
#include "rbridge/utf8_names.h"
#include "recordlib/error.h"
#include "recordlib/latin1.h"
#include "recordlib/message.h"
#include "recordlib/record_info.h"
#include "vqdb/layout_xml.h"
#include "vqdb/rcomm_flags.h"

using KBT::Error;
using KBT::Tstr;
using KBT::WChar;
using Vorlent::OpenVQDB::FileVQDBStreaming;
using Vorlent::OpenVQDB::RCommFlags;
using Vorlent::RBridge::RGuarded;
using Vorlent::RBridge::RTranslationVector;

Vorlent::RBridge::StreamingWriteMap g_mapStreamingWrites;

namespace {

Tstr<WChar> Number(long long n) {
  return Tstr<WChar>(n);
}

// The data as a list of columns: a list as it is, anything else through R's
// as.list in the global environment.
SEXP AsList(SEXP data) {
  if (TYPEOF(data) == VECSXP) return data;
  Rcpp::Shield<SEXP> call(RGuarded([&] { return Rf_lang2(Rf_install("as.list"), data); }));
  SEXP list = Rcpp::Rcpp_eval(call, R_GlobalEnv);
  if (TYPEOF(list) != VECSXP) throw std::invalid_argument("The data could not be made a list.");
  return list;
}

std::vector<std::string> TextElements(SEXP strings) {
  std::vector<std::string> out;
  R_xlen_t n = Rf_xlength(strings);
  out.reserve(static_cast<size_t>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP s = STRING_ELT(strings, i);
    out.emplace_back(CHAR(s), static_cast<size_t>(LENGTH(s)));
  }
  return out;
}

// Column names as UTF-8 bytes: names of another encoding are translated;
// those R cannot translate (its "bytes" encoding) keep their bytes, which the
// name's decoding then takes one byte per character.
std::vector<std::string> NamesInUtf8(SEXP strings) {
  std::vector<std::string> out;
  R_xlen_t n = Rf_xlength(strings);
  out.reserve(static_cast<size_t>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP s = STRING_ELT(strings, i);
    if (s == NA_STRING || Rf_getCharCE(s) == CE_BYTES) {
      out.emplace_back(CHAR(s), static_cast<size_t>(LENGTH(s)));
      continue;
    }
    const void* mark = vmaxget();
    const char* utf8 = nullptr;
    RGuarded([&] {
      utf8 = Rf_translateCharUTF8(s);
      return R_NilValue;
    });
    out.emplace_back(utf8);
    vmaxset(mark);
  }
  return out;
}

// The kinds, truncated toward zero; values that are no whole kind count as 1.
std::vector<int> KindElements(SEXP kinds) {
  std::vector<double> values;
  R_xlen_t n = Rf_xlength(kinds);
  switch (TYPEOF(kinds)) {
    case LGLSXP:
    case INTSXP:
      for (R_xlen_t i = 0; i < n; ++i) {
        int v = TYPEOF(kinds) == LGLSXP ? LOGICAL(kinds)[i] : INTEGER(kinds)[i];
        values.push_back(v == NA_INTEGER ? NAN : v);
      }
      break;
    case REALSXP:
      values.assign(REAL(kinds), REAL(kinds) + n);
      break;
    default:
      throw std::invalid_argument("The kinds are not compatible with requested type (numbers).");
  }
  std::vector<int> out;
  for (double v : values) {
    double t = std::trunc(v);
    out.push_back(t == 2 ? 2 : t == 3 ? 3 : 1);
  }
  return out;
}

std::string SourceText(SEXP source) {
  std::string text;
  RGuarded([&] {
    SEXP s = Rf_asChar(source);
    if (s != NA_STRING) {
      const void* mark = vmaxget();
      text = Rf_translateCharUTF8(s);
      vmaxset(mark);
    }
    return R_NilValue;
  });
  return text;
}

void CheckShape(SEXP data, R_xlen_t types, R_xlen_t kinds) {
  R_xlen_t columns = Rf_xlength(data);
  if (columns == 0) throw Error("The data to write has no columns.");
  if (types != columns) {
    throw Error(KBT::MSG_NoXL(u"The data has @1 columns but @2 type names.", Number(columns),
                              Number(types)));
  }
  if (kinds != columns) {
    throw Error(
        KBT::MSG_NoXL(u"The data has @1 columns but @2 kinds.", Number(columns), Number(kinds)));
  }
  R_xlen_t rows = Rf_xlength(VECTOR_ELT(data, 0));
  for (R_xlen_t i = 1; i < columns; ++i) {
    R_xlen_t n = Rf_xlength(VECTOR_ELT(data, i));
    if (n != rows) {
      throw Error(
          KBT::MSG_NoXL(u"Every column must have as many rows as the first: column @1 has @2, "
                        u"the first @3.",
                        Number(i + 1), Number(n), Number(rows)));
    }
  }
  if (rows > static_cast<R_xlen_t>(UINT32_MAX)) throw Error("The data has too many rows to write.");
}

// A column's conversion (a class's own as.character) must give one value per
// row, or the chunk would hold other rows than R announced. Blob and the
// types without a buffer take no values.
void CheckConvertedLength(const RTranslationVector& column, SEXP data, const std::string& name) {
  if (column.ft() < KBT::E_FT_Bool || column.ft() > KBT::E_FT_DateTime) return;
  const R_xlen_t rows = Rf_xlength(data);
  if (column.OutputSize() == static_cast<long long>(rows)) return;
  throw Error(KBT::MSG_NoXL(u"Column \"@1\" has @2 rows, but its conversion gives @3.",
                            Vorlent::RBridge::DecodeUtf8Name(name.data(), name.size()).c_str(),
                            Number(rows).c_str(), Number(column.OutputSize()).c_str()));
}

struct Layout {
  KBT::RecordInfo info;
  std::vector<RTranslationVector> columns;
};

void BuildLayout(SEXP data, const std::vector<std::string>& names,
                 const std::vector<std::string>& types, const std::vector<int>& kinds,
                 const std::string& source, Layout& layout) {
  Tstr<WChar> sourceTail =
      KBT::ConvertToWString(source.data(), static_cast<long long>(source.size()));
  layout.columns.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    KBT::E_FieldType type = RTranslationVector::GetTypeFromName(types[i]);
    try {
      layout.columns.emplace_back(VECTOR_ELT(data, static_cast<R_xlen_t>(i)), type);
    } catch (const Error& e) {
      throw Error(
          KBT::MSG_NoXL(u"Column \"@1\": @2",
                        Vorlent::RBridge::DecodeUtf8Name(names[i].data(), names[i].size()).c_str(),
                        e.GetMessage().c_str()));
    }
    CheckConvertedLength(layout.columns.back(), VECTOR_ELT(data, static_cast<R_xlen_t>(i)),
                         names[i]);
    bool text = types[i] == "factor" || types[i] == "character";
    KBT::E_FieldType fieldType = type;
    uint32_t size = text ? 268435455 : 0;
    Tstr<WChar> fieldSource(u"R-DATA:");
    if (kinds[i] == 2 || kinds[i] == 3) {
      fieldType = KBT::E_FT_V_String;
      size = text ? 536870911 : 0;
      fieldSource = kinds[i] == 2 ? Tstr<WChar>(u"R-DATA:SERIAL") : Tstr<WChar>(u"R-DATA:WKT");
    }
    fieldSource += sourceTail;
    Tstr<WChar> name = Vorlent::RBridge::DecodeUtf8Name(names[i].data(), names[i].size());
    Tstr<WChar> line =
        KBT::RecordInfo::CreateFieldXml(name, fieldType, size, 0, fieldSource, Tstr<WChar>());
    Vorlent::OpenVQDB::AddFieldXml(layout.info, line.c_str());
  }
}

// The endpoint of the path, opened on first use. A first open that fails is
// not kept: the next call tries the path again.
FileVQDBStreaming& OutputStream(const Tstr<WChar>& path, const Tstr<WChar>& xml) {
  auto found = g_mapStreamingWrites.find(path);
  if (found != g_mapStreamingWrites.end()) return found->second;
  FileVQDBStreaming endpoint;
  endpoint.OpenForWrite(path, xml.c_str());
  return g_mapStreamingWrites.emplace(path, std::move(endpoint)).first->second;
}

// Every value was checked and converted when the columns were taken in, so
// nothing below can fail for the data's sake: the chunk goes out whole, or
// the stream itself failed. The rows are gathered and sent in whole blocks.
// When a write fails part way, the chunk is left without its end: the tool's
// reader then fails on it instead of taking fewer rows for the whole chunk.
void WriteChunk(FileVQDBStreaming& stream, Layout& layout, const Tstr<WChar>& xml) {
  KBT::SmartPointerRefObj<KBT::Record> record = layout.info.CreateRecord();
  long long rows = layout.columns.front().OutputSize();
  unsigned fields = static_cast<unsigned>(layout.columns.size());
  std::vector<const KBT::FieldBase*> fieldOf(fields);
  for (unsigned i = 0; i < fields; ++i) fieldOf[i] = layout.info.GetField(i);
  const uint8_t recordFlag = RCommFlags::Flag_OutRecord;
  const uint8_t endFlag = RCommFlags::Flag_OutEnd;

  Vorlent::OpenVQDB::ChunkWriteGather gather(stream);
  stream.WriteRecordInfo(xml);
  for (long long r = 0; r < rows; ++r) {
    record->Reset();
    for (unsigned i = 0; i < fields; ++i) {
      layout.columns[i].SetFieldRecord(fieldOf[i], static_cast<unsigned>(r), record.get());
    }
    const KBT::RecordData* data = record->GetRecord();
    stream.Write(&recordFlag, 1);
    stream.Write(KBT::RecordBytes(data), static_cast<unsigned>(record->TotalSize()));
  }
  stream.Write(&endFlag, 1);
  gather.Finish();
}

}  // namespace

extern "C" SEXP WriteVQDBStreaming(SEXP data, SEXP types, SEXP kinds, SEXP name, SEXP source) {
  return Vorlent::RBridge::GuardedEntry("Caught an Error in WriteVQDBStreaming()\n", [&]() -> SEXP {
    Tstr<WChar> path = Vorlent::RBridge::WidenBytes(Vorlent::RBridge::StreamNameArgument(name));
    Rcpp::Shield<SEXP> list(AsList(data));
    Rcpp::Shield<SEXP> typeNames(Vorlent::RBridge::AsCharacterVector(types));
    std::vector<int> kindValues = KindElements(kinds);
    std::string sourceText = SourceText(source);

    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (TYPEOF(names) != STRSXP) throw Error("The data to write has no column names.");
    CheckShape(list, Rf_xlength(typeNames), static_cast<R_xlen_t>(kindValues.size()));

    // Declared first: the layout's fields report to it until they are gone.
    Vorlent::RBridge::ConversionMessages messages;
    Layout layout;
    BuildLayout(list, NamesInUtf8(names), TextElements(typeNames), kindValues, sourceText, layout);
    layout.info.SetGenericEngine(&messages);
    Tstr<WChar> xml = layout.info.GetRecordXmlMetaData(true);
    FileVQDBStreaming& stream = OutputStream(path, xml);
    WriteChunk(stream, layout, xml);
    if (messages.Texts().empty()) return RGuarded([] { return Rf_ScalarLogical(TRUE); });
    Rcpp::Shield<SEXP> texts(messages.AsRStrings());
    return RGuarded([&texts] {
      // A vector of its own: Rf_ScalarLogical hands out R's shared TRUE.
      SEXP ok = PROTECT(Rf_allocVector(LGLSXP, 1));
      LOGICAL(ok)[0] = TRUE;
      Rf_setAttrib(ok, Rf_install("warnings"), texts);
      UNPROTECT(1);
      return ok;
    });
  });
}
