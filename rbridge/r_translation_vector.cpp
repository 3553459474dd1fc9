#include "rbridge/r_translation_vector.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "recordlib/latin1.h"
#include "recordlib/message.h"

namespace Vorlent::RBridge {

using KBT::E_FieldType;

namespace {

enum class Buffer { None, Logical, Integer, Double, Text };

Buffer BufferOf(E_FieldType type) {
  switch (type) {
    case KBT::E_FT_Bool:
      return Buffer::Logical;
    case KBT::E_FT_Byte:
    case KBT::E_FT_Int16:
    case KBT::E_FT_Int32:
      return Buffer::Integer;
    case KBT::E_FT_Int64:
    case KBT::E_FT_FixedDecimal:
    case KBT::E_FT_Float:
    case KBT::E_FT_Double:
      return Buffer::Double;
    case KBT::E_FT_String:
    case KBT::E_FT_WString:
    case KBT::E_FT_V_String:
    case KBT::E_FT_V_WString:
    case KBT::E_FT_Date:
    case KBT::E_FT_Time:
    case KBT::E_FT_DateTime:
    case KBT::E_FT_Blob:
      return Buffer::Text;
    default:
      return Buffer::None;
  }
}

// Printed once per process, the first time a wide text field is read. It ends
// its line, so that whatever the console shows next (possibly a marker the
// tool reads) starts a line of its own.
bool g_unicodeWarningShown = false;

[[noreturn]] void ThrowNotCompatible(SEXP x, SEXPTYPE target) {
  throw std::invalid_argument(std::string("not compatible with requested type: [type=") +
                              Rf_type2char(TYPEOF(x)) + "; target=" + Rf_type2char(target) + "].");
}

[[noreturn]] void ThrowClassedColumn(SEXP column) {
  SEXP cls = Rf_getAttrib(column, R_ClassSymbol);
  std::string name = TYPEOF(cls) == STRSXP && Rf_xlength(cls) > 0 ? CHAR(STRING_ELT(cls, 0)) : "?";
  throw std::invalid_argument("A column of class " + name + " could not be converted to numbers.");
}

// A double vector with a class (bit64's integer64, which keeps the bits of an
// int64 in its doubles; a date; a time difference) means what its class's
// as.double says, not what its bits say: the class's own method converts it.
SEXP ClassedAsDouble(SEXP column) {
  Rcpp::Shield<SEXP> call(RGuarded([&] { return Rf_lang2(Rf_install("as.double"), column); }));
  SEXP result = Rcpp::Rcpp_eval(call, R_GlobalEnv);
  if (TYPEOF(result) != REALSXP || Rf_xlength(result) != Rf_xlength(column)) {
    ThrowClassedColumn(column);
  }
  return result;
}

// The column as a vector of the target type, converted by R as Rcpp would:
// the atomic types through R's coercion, anything else refused. The result
// is unprotected.
SEXP AsAtomic(SEXP column, SEXPTYPE target) {
  switch (TYPEOF(column)) {
    case REALSXP:
      if (OBJECT(column)) {
        Rcpp::Shield<SEXP> plain(ClassedAsDouble(column));
        if (target == REALSXP) return plain;
        return RGuarded([&] { return Rf_coerceVector(plain, target); });
      }
      [[fallthrough]];
    case LGLSXP:
    case INTSXP:
    case CPLXSXP:
    case RAWSXP:
      if (static_cast<SEXPTYPE>(TYPEOF(column)) == target) return column;
      return RGuarded([&] { return Rf_coerceVector(column, target); });
    default:
      ThrowNotCompatible(column, target);
  }
}

// The character vector with every text in UTF-8, checked and translated before
// any row is written, so that no row can fail half way through a chunk. Texts
// that are UTF-8 (or ASCII, or native on a UTF-8 platform) already are kept
// as they are; only a vector with other texts is copied. The result is
// unprotected.
SEXP InUtf8(SEXP strings) {
  R_xlen_t n = Rf_xlength(strings);
  for (R_xlen_t i = 0; i < n; ++i) {
    if (Rf_getCharCE(STRING_ELT(strings, i)) == CE_BYTES) {
      KBT::Tstr<KBT::WChar> row(static_cast<long long>(i + 1));
      throw KBT::Error(KBT::MSG_NoXL(
          u"Row @1 holds a text of R's \"bytes\" encoding, which has no UTF-8 form.", row));
    }
  }
  return RGuarded([&] {
    SEXP out = strings;
    int protects = 0;
    for (R_xlen_t i = 0; i < n; ++i) {
      SEXP element = STRING_ELT(strings, i);
      if (element == NA_STRING) continue;
      const void* mark = vmaxget();
      const char* utf8 = Rf_translateCharUTF8(element);
      if (utf8 != CHAR(element)) {
        if (out == strings) {
          out = PROTECT(Rf_shallow_duplicate(strings));
          protects = 1;
        }
        SET_STRING_ELT(out, i, Rf_mkCharCE(utf8, CE_UTF8));
      }
      vmaxset(mark);
    }
    UNPROTECT(protects);
    return out;
  });
}

void Preserve(SEXP x) {
  RGuarded([&] {
    R_PreserveObject(x);
    return R_NilValue;
  });
}

constexpr double kTwoTo63 = 9223372036854775808.0;

}  // namespace

SEXP AsCharacterVector(SEXP column) {
  switch (TYPEOF(column)) {
    case STRSXP:
      return column;
    case CHARSXP:
      return RGuarded([&] { return Rf_ScalarString(column); });
    case SYMSXP:
      return RGuarded([&] { return Rf_ScalarString(PRINTNAME(column)); });
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP: {
      Rcpp::Shield<SEXP> call(
          RGuarded([&] { return Rf_lang2(Rf_install("as.character"), column); }));
      SEXP result = Rcpp::Rcpp_eval(call, R_GlobalEnv);
      if (TYPEOF(result) != STRSXP) ThrowNotCompatible(result, STRSXP);
      return result;
    }
    default:
      throw std::invalid_argument("not compatible with STRSXP");
  }
}

RTranslationVector::RTranslationVector(E_FieldType type, bool asText, bool utf8)
    : type_(type), asText_(asText), utf8_(utf8) {}

RTranslationVector::RTranslationVector(SEXP column, E_FieldType type) : type_(type) {
  switch (BufferOf(type)) {
    case Buffer::Logical: {
      Rcpp::Shield<SEXP> v(AsAtomic(column, LGLSXP));
      const int* p = LOGICAL(v);
      logicals_.assign(p, p + Rf_xlength(v));
      break;
    }
    case Buffer::Integer: {
      Rcpp::Shield<SEXP> v(AsAtomic(column, INTSXP));
      const int* p = INTEGER(v);
      integers_.assign(p, p + Rf_xlength(v));
      break;
    }
    case Buffer::Double: {
      Rcpp::Shield<SEXP> v(AsAtomic(column, REALSXP));
      const double* p = REAL(v);
      doubles_.assign(p, p + Rf_xlength(v));
      break;
    }
    case Buffer::Text: {
      Rcpp::Shield<SEXP> v(AsCharacterVector(column));
      Rcpp::Shield<SEXP> utf8(InUtf8(v));
      Preserve(utf8);
      characters_ = utf8;
      break;
    }
    case Buffer::None:
      break;
  }
}

RTranslationVector::RTranslationVector(const RTranslationVector& other)
    : type_(other.type_),
      asText_(other.asText_),
      utf8_(other.utf8_),
      logicals_(other.logicals_),
      integers_(other.integers_),
      textBytes_(other.textBytes_),
      textEnds_(other.textEnds_),
      doubles_(other.doubles_) {
  if (other.characters_ != R_NilValue) {
    Preserve(other.characters_);
    characters_ = other.characters_;
  }
}

RTranslationVector::RTranslationVector(RTranslationVector&& other) noexcept
    : type_(other.type_),
      asText_(other.asText_),
      utf8_(other.utf8_),
      logicals_(std::move(other.logicals_)),
      integers_(std::move(other.integers_)),
      textBytes_(std::move(other.textBytes_)),
      textEnds_(std::move(other.textEnds_)),
      doubles_(std::move(other.doubles_)),
      characters_(other.characters_) {
  other.characters_ = R_NilValue;
}

RTranslationVector::~RTranslationVector() {
  if (characters_ != R_NilValue) R_ReleaseObject(characters_);
}

void RTranslationVector::Reset(long long n) {
  if (n < 0) n = 0;
  size_t want = static_cast<size_t>(n);
  switch (BufferOf(type_)) {
    case Buffer::Logical:
      logicals_.clear();
      logicals_.reserve(want);
      break;
    case Buffer::Integer:
      integers_.clear();
      integers_.reserve(want);
      break;
    case Buffer::Double:
      doubles_.clear();
      doubles_.reserve(want);
      break;
    case Buffer::Text:
      textBytes_.clear();
      textEnds_.clear();
      textEnds_.reserve(want);
      break;
    case Buffer::None:
      break;
  }
}

void RTranslationVector::AppendText(const char* data, size_t length) {
  // Texts end at their first NUL; all of a chunk's texts share one buffer.
  if (data) {
    const void* nul = std::memchr(data, 0, length);
    if (nul) length = static_cast<size_t>(static_cast<const char*>(nul) - data);
    textBytes_.insert(textBytes_.end(), data, data + length);
  }
  textEnds_.push_back(textBytes_.size());
}

long long RTranslationVector::FirstCodeOutside(int levels) const {
  for (size_t i = 0; i < integers_.size(); ++i) {
    int code = integers_[i];
    if (code != NA_INTEGER && (code < 1 || code > levels)) return static_cast<long long>(i);
  }
  return -1;
}

int RTranslationVector::IntegerAt(size_t i) const {
  return integers_.at(i);
}

void RTranslationVector::AddField(const KBT::FieldBase* field, long long /*row*/,
                                  const KBT::RecordData* data) {
  switch (type_) {
    case KBT::E_FT_Bool: {
      KBT::BoolVal v = field->GetAsBool(data);
      logicals_.push_back(v.isNull ? NA_LOGICAL : (v.value ? 1 : 0));
      break;
    }
    case KBT::E_FT_Byte:
    case KBT::E_FT_Int16:
    case KBT::E_FT_Int32: {
      KBT::Int32Val v = field->GetAsInt32(data);
      integers_.push_back(v.isNull ? NA_INTEGER : v.value);
      break;
    }
    case KBT::E_FT_Int64:
    case KBT::E_FT_FixedDecimal:
    case KBT::E_FT_Float:
    case KBT::E_FT_Double: {
      KBT::DoubleVal v = field->GetAsDouble(data);
      doubles_.push_back(v.isNull ? NA_REAL : v.value);
      break;
    }
    case KBT::E_FT_WString:
    case KBT::E_FT_V_WString:
      if (!g_unicodeWarningShown) {
        g_unicodeWarningShown = true;
        Rprintf("%s", "Warning: Unicode strings are not supported for read.Vqdb\n");
      }
      [[fallthrough]];
    case KBT::E_FT_String:
    case KBT::E_FT_V_String:
    case KBT::E_FT_Date:
    case KBT::E_FT_Time:
    case KBT::E_FT_DateTime: {
      // A null gives the getter's text for null, the empty text.
      KBT::AStringVal v = field->GetAsAString(data);
      AppendText(v.value.data, v.value.length);
      break;
    }
    case KBT::E_FT_Blob: {
      KBT::BlobVal v = field->GetAsBlob(data);
      AppendText(v.isNull ? nullptr : static_cast<const char*>(v.value.data),
                 v.isNull ? 0 : v.value.length);
      break;
    }
    default:
      break;
  }
}

namespace {

// A new R vector holding a copy of the collected values.
template <typename T, typename DataOf>
SEXP NewVectorOf(SEXPTYPE type, const std::vector<T>& values, DataOf dataOf) {
  return RGuarded([&] {
    SEXP v = Rf_allocVector(type, static_cast<R_xlen_t>(values.size()));
    if (!values.empty()) std::memcpy(dataOf(v), values.data(), values.size() * sizeof(T));
    return v;
  });
}

}  // namespace

SEXP RTranslationVector::GetVec() const {
  switch (BufferOf(type_)) {
    case Buffer::Logical:
      return NewVectorOf(LGLSXP, logicals_, [](SEXP v) { return LOGICAL(v); });
    case Buffer::Integer:
      return NewVectorOf(INTSXP, integers_, [](SEXP v) { return INTEGER(v); });
    case Buffer::Double:
      return NewVectorOf(REALSXP, doubles_, [](SEXP v) { return REAL(v); });
    case Buffer::Text:
      return RGuarded([&] {
        R_xlen_t n = static_cast<R_xlen_t>(textEnds_.size());
        SEXP v = PROTECT(Rf_allocVector(STRSXP, n));
        const char* bytes = textBytes_.data();
        size_t start = 0;
        for (R_xlen_t i = 0; i < n; ++i) {
          size_t end = textEnds_[static_cast<size_t>(i)];
          int length = static_cast<int>(end - start);
          // Serialized objects and WKT are ASCII: they keep the native mark.
          SET_STRING_ELT(v, i,
                         Rf_mkCharLenCE(bytes + start, length,
                                        asText_ ? CE_NATIVE : (utf8_ ? CE_UTF8 : CE_LATIN1)));
          start = end;
        }
        if (asText_) {
          SEXP cls = PROTECT(Rf_allocVector(STRSXP, 2));
          SET_STRING_ELT(cls, 0, Rf_mkChar("AsIs"));
          SET_STRING_ELT(cls, 1, Rf_mkChar("character"));
          Rf_setAttrib(v, R_ClassSymbol, cls);
          UNPROTECT(1);
        }
        UNPROTECT(1);
        return v;
      });
    case Buffer::None:
      break;
  }
  return RGuarded([] { return Rf_ScalarLogical(FALSE); });
}

void RTranslationVector::SetFieldRecord(const KBT::FieldBase* field, unsigned row,
                                        KBT::Record* record) const {
  switch (type_) {
    case KBT::E_FT_Bool: {
      int v = logicals_.at(row);
      if (v == NA_LOGICAL) {
        field->SetNull(record);
      } else {
        field->SetFromBool(record, v != 0);
      }
      return;
    }
    case KBT::E_FT_Byte:
    case KBT::E_FT_Int16:
    case KBT::E_FT_Int32: {
      int v = integers_.at(row);
      if (v == NA_INTEGER) {
        field->SetNull(record);
      } else {
        field->SetFromInt32(record, v);
      }
      return;
    }
    case KBT::E_FT_Int64: {
      double v = doubles_.at(row);
      // Beyond the int64 range the value does not fit: null, as the record
      // library does for every value that does not fit its field.
      if (std::isnan(v) || std::fabs(std::trunc(v)) >= kTwoTo63) {
        field->SetNull(record);
      } else {
        field->SetFromInt64(record, static_cast<long long>(std::trunc(v)));
      }
      return;
    }
    case KBT::E_FT_FixedDecimal:
    case KBT::E_FT_Float:
    case KBT::E_FT_Double: {
      double v = doubles_.at(row);
      if (std::isnan(v)) {
        field->SetNull(record);
      } else {
        field->SetFromDouble(record, v);
      }
      return;
    }
    case KBT::E_FT_String:
    case KBT::E_FT_WString:
    case KBT::E_FT_V_String:
    case KBT::E_FT_V_WString:
    case KBT::E_FT_Date:
    case KBT::E_FT_Time:
    case KBT::E_FT_DateTime: {
      if (static_cast<R_xlen_t>(row) >= Rf_xlength(characters_)) {
        throw std::out_of_range("row beyond the end of a character column");
      }
      // Every text was made UTF-8 when the column was taken in.
      SEXP element = STRING_ELT(characters_, row);
      if (element == NA_STRING) {
        field->SetNull(record);
      } else {
        field->SetFromString(record, CHAR(element),
                             static_cast<unsigned long long>(LENGTH(element)));
      }
      return;
    }
    default:
      // Blob and types without a buffer take nothing from R: null, rather
      // than whatever an earlier row left in the record.
      field->SetNull(record);
      return;
  }
}

long long RTranslationVector::OutputSize() const {
  switch (type_) {
    case KBT::E_FT_Bool:
      return static_cast<long long>(logicals_.size());
    case KBT::E_FT_Byte:
    case KBT::E_FT_Int16:
    case KBT::E_FT_Int32:
      return static_cast<long long>(integers_.size());
    case KBT::E_FT_Int64:
    case KBT::E_FT_FixedDecimal:
    case KBT::E_FT_Float:
    case KBT::E_FT_Double:
      return static_cast<long long>(doubles_.size());
    case KBT::E_FT_String:
    case KBT::E_FT_WString:
    case KBT::E_FT_V_String:
    case KBT::E_FT_V_WString:
    case KBT::E_FT_Date:
    case KBT::E_FT_Time:
    case KBT::E_FT_DateTime:
      return characters_ == R_NilValue ? 0 : static_cast<long long>(Rf_xlength(characters_));
    default:
      return 0;
  }
}

E_FieldType RTranslationVector::GetTypeFromName(const std::string& name) {
  if (name == "logical") return KBT::E_FT_Bool;
  if (name == "integer") return KBT::E_FT_Int32;
  if (name == "numeric") return KBT::E_FT_Double;
  if (name == "factor" || name == "character") return KBT::E_FT_V_WString;
  KBT::Tstr<KBT::WChar> wide =
      KBT::ConvertToWString(name.data(), static_cast<long long>(name.size()));
  return KBT::GetFieldTypeFromName(wide.c_str());
}

std::string RTranslationVector::GetTypeName(E_FieldType type) {
  const KBT::Tstr<KBT::WChar>& name = KBT::GetNameFromFieldType(type);
  KBT::Tstr<char> narrow = KBT::ConvertToAString(name.c_str(), name.Length());
  return std::string(narrow.c_str(), narrow.Length());
}

}  // namespace Vorlent::RBridge
