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

// Whether R's native encoding is UTF-8 (as on this platform), so that native
// texts need no translation.
bool NativeIsUtf8() {
  Rcpp::Shield<SEXP> call(RGuarded([&] { return Rf_lang1(Rf_install("l10n_info")); }));
  Rcpp::Shield<SEXP> info(Rcpp::Rcpp_eval(call, R_BaseEnv));
  SEXP names = Rf_getAttrib(info, R_NamesSymbol);
  for (R_xlen_t i = 0; i < Rf_xlength(info) && i < Rf_xlength(names); ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), "UTF-8") == 0) {
      SEXP v = VECTOR_ELT(info, i);
      return TYPEOF(v) == LGLSXP && Rf_xlength(v) == 1 && LOGICAL(v)[0] == TRUE;
    }
  }
  return false;
}

[[noreturn]] void ThrowBytesText(R_xlen_t i) {
  KBT::Tstr<KBT::WChar> row(static_cast<long long>(i + 1));
  throw KBT::Error(KBT::MSG_NoXL(
      u"Row @1 holds a text of R's \"bytes\" encoding, which has no UTF-8 form.", row));
}

// The character vector with every text in UTF-8, checked and translated before
// any row is written, so that no row can fail half way through a chunk. Texts
// that are UTF-8 (or ASCII, or native on a UTF-8 platform) already are kept
// as they are; only a vector with other texts is copied. The result is
// unprotected.
SEXP InUtf8(SEXP strings) {
  bool nativeUtf8 = NativeIsUtf8();
  R_xlen_t n = Rf_xlength(strings);
  const SEXP* elements = STRING_PTR_RO(strings);
  R_xlen_t first = n;
  for (R_xlen_t i = 0; i < n; ++i) {
    cetype_t enc = Rf_getCharCE(elements[i]);
    if (enc == CE_BYTES) ThrowBytesText(i);
    if (first == n && enc != CE_UTF8 && !(enc == CE_NATIVE && nativeUtf8)) first = i;
  }
  if (first == n) return strings;
  return RGuarded([&] {
    SEXP out = PROTECT(Rf_shallow_duplicate(strings));
    for (R_xlen_t i = first; i < n; ++i) {
      SEXP element = STRING_ELT(strings, i);
      if (element == NA_STRING) continue;
      const void* mark = vmaxget();
      const char* utf8 = Rf_translateCharUTF8(element);
      if (utf8 != CHAR(element)) SET_STRING_ELT(out, i, Rf_mkCharCE(utf8, CE_UTF8));
      vmaxset(mark);
    }
    UNPROTECT(1);
    return out;
  });
}

// A plain factor (no class of its own that could change what as.character
// makes of it): its labels can be prepared once per level.
bool IsPlainFactor(SEXP column) {
  if (TYPEOF(column) != INTSXP) return false;
  SEXP cls = Rf_getAttrib(column, R_ClassSymbol);
  if (TYPEOF(cls) != STRSXP) return false;
  R_xlen_t n = Rf_xlength(cls);
  bool plain = (n == 1 && std::strcmp(CHAR(STRING_ELT(cls, 0)), "factor") == 0) ||
               (n == 2 && std::strcmp(CHAR(STRING_ELT(cls, 0)), "ordered") == 0 &&
                std::strcmp(CHAR(STRING_ELT(cls, 1)), "factor") == 0);
  return plain && TYPEOF(Rf_getAttrib(column, R_LevelsSymbol)) == STRSXP;
}

void Preserve(SEXP x) {
  RGuarded([&] {
    R_PreserveObject(x);
    return R_NilValue;
  });
}

constexpr double kTwoTo63 = 9223372036854775808.0;
void* NumberData(SEXP v) {
  switch (TYPEOF(v)) {
    case REALSXP:
      return REAL(v);
    case LGLSXP:
      return LOGICAL(v);
    default:
      return INTEGER(v);
  }
}

// Texts read are made R strings in batches of this many rows.
constexpr size_t kTextBatch = 4096;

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
      if (IsPlainFactor(column)) {
        // A factor's labels are as.character's: each level once, in UTF-8
        // and as the units a wide field stores; the rows keep their codes.
        Rcpp::Shield<SEXP> levels(InUtf8(Rf_getAttrib(column, R_LevelsSymbol)));
        R_xlen_t n = Rf_xlength(levels);
        for (R_xlen_t i = 0; i < n; ++i) {
          SEXP level = STRING_ELT(levels, i);
          levelBytes_.emplace_back(CHAR(level), static_cast<size_t>(LENGTH(level)));
          levelIsNa_.push_back(level == NA_STRING);
        }
        for (const std::string& bytes : levelBytes_) {
          levelUnits_.emplace_back(bytes.begin(), bytes.end());
          for (char16_t& unit : levelUnits_.back()) unit = static_cast<unsigned char>(unit);
        }
        const int* p = INTEGER(column);
        integers_.assign(p, p + Rf_xlength(column));
        factor_ = true;
        break;
      }
      Rcpp::Shield<SEXP> v(AsCharacterVector(column));
      Rcpp::Shield<SEXP> utf8(InUtf8(v));
      Preserve(utf8);
      characters_ = utf8;
      elements_ = STRING_PTR_RO(utf8);
      elementCount_ = static_cast<size_t>(Rf_xlength(utf8));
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
      codes_(other.codes_),
      asDoubles_(other.asDoubles_),
      leastIntAt_(other.leastIntAt_),
      logicals_(other.logicals_),
      integers_(other.integers_),
      textBytes_(other.textBytes_),
      textEnds_(other.textEnds_),
      doubles_(other.doubles_),
      factor_(other.factor_),
      levelBytes_(other.levelBytes_),
      levelUnits_(other.levelUnits_),
      levelIsNa_(other.levelIsNa_) {
  if (other.characters_ != R_NilValue) {
    Preserve(other.characters_);
    characters_ = other.characters_;
    elements_ = other.elements_;
    elementCount_ = other.elementCount_;
  }
  if (other.fill_ != R_NilValue) NewFill(other.fillCapacity_, other.fill_, other.fillCount_);
}

RTranslationVector::RTranslationVector(RTranslationVector&& other) noexcept
    : type_(other.type_),
      asText_(other.asText_),
      utf8_(other.utf8_),
      codes_(other.codes_),
      asDoubles_(other.asDoubles_),
      leastIntAt_(other.leastIntAt_),
      logicals_(std::move(other.logicals_)),
      integers_(std::move(other.integers_)),
      textBytes_(std::move(other.textBytes_)),
      textEnds_(std::move(other.textEnds_)),
      doubles_(std::move(other.doubles_)),
      characters_(other.characters_),
      elements_(other.elements_),
      elementCount_(other.elementCount_),
      factor_(other.factor_),
      levelBytes_(std::move(other.levelBytes_)),
      levelUnits_(std::move(other.levelUnits_)),
      levelIsNa_(std::move(other.levelIsNa_)) {
  other.characters_ = R_NilValue;
  other.elements_ = nullptr;
  other.elementCount_ = 0;
  fill_ = other.fill_;
  fillData_ = other.fillData_;
  fillCount_ = other.fillCount_;
  fillCapacity_ = other.fillCapacity_;
  other.fill_ = R_NilValue;
  other.fillData_ = nullptr;
  other.fillCount_ = other.fillCapacity_ = 0;
}

RTranslationVector::~RTranslationVector() {
  if (characters_ != R_NilValue) R_ReleaseObject(characters_);
  ReleaseFill();
}

SEXPTYPE RTranslationVector::FillType() const {
  switch (BufferOf(type_)) {
    case Buffer::Logical:
      return LGLSXP;
    case Buffer::Integer:
      return asDoubles_ ? REALSXP : INTSXP;
    case Buffer::Double:
      return REALSXP;
    case Buffer::Text:
      return STRSXP;
    default:
      return NILSXP;
  }
}

void RTranslationVector::ReleaseFill() {
  if (fill_ != R_NilValue) R_ReleaseObject(fill_);
  fill_ = R_NilValue;
  fillData_ = nullptr;
  fillCount_ = fillCapacity_ = 0;
}

// A new R vector of `capacity` values for the column, holding the first
// `count` values of `from` (the vector it replaces, or another column's).
void RTranslationVector::NewFill(size_t capacity, SEXP from, size_t count) {
  SEXPTYPE type = FillType();
  SEXP v = RGuarded([&] {
    SEXP made = PROTECT(Rf_allocVector(type, static_cast<R_xlen_t>(capacity)));
    if (count && type == STRSXP) {
      for (size_t i = 0; i < count; ++i) {
        SET_STRING_ELT(made, static_cast<R_xlen_t>(i), STRING_ELT(from, static_cast<R_xlen_t>(i)));
      }
    } else if (count) {
      size_t width = type == REALSXP ? sizeof(double) : sizeof(int);
      std::memcpy(NumberData(made), NumberData(from), count * width);
    }
    R_PreserveObject(made);
    UNPROTECT(1);
    return made;
  });
  if (fill_ != R_NilValue) R_ReleaseObject(fill_);
  fill_ = v;
  fillData_ = type == STRSXP ? nullptr : NumberData(v);
  fillCount_ = count;
  fillCapacity_ = capacity;
}

void RTranslationVector::WidenToDoubles() {
  const int* ints = static_cast<const int*>(fillData_);
  SEXP v = RGuarded([&] {
    SEXP made = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(fillCapacity_)));
    double* d = REAL(made);
    for (size_t i = 0; i < fillCount_; ++i) {
      d[i] = ints[i] == NA_INTEGER ? NA_REAL : static_cast<double>(ints[i]);
    }
    R_PreserveObject(made);
    UNPROTECT(1);
    return made;
  });
  if (fill_ != R_NilValue) R_ReleaseObject(fill_);
  fill_ = v;
  fillData_ = REAL(v);
  asDoubles_ = true;
}

// Makes R's strings of the texts gathered so far, into the column's vector.
// Done every few thousand rows, while their bytes are still in the cache.
void RTranslationVector::FlushTexts() {
  size_t n = textEnds_.size();
  if (n == 0) return;
  if (fillCount_ + n > fillCapacity_) {
    NewFill(std::max(fillCount_ + n, 2 * fillCapacity_), fill_, fillCount_);
  }
  cetype_t encoding = asText_ ? CE_NATIVE : (utf8_ ? CE_UTF8 : CE_LATIN1);
  RGuarded([&] {
    const char* bytes = textBytes_.data();
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
      size_t end = textEnds_[i];
      // Serialized objects and WKT are ASCII: they keep the native mark.
      SET_STRING_ELT(fill_, static_cast<R_xlen_t>(fillCount_ + i),
                     Rf_mkCharLenCE(bytes + start, static_cast<int>(end - start), encoding));
      start = end;
    }
    return R_NilValue;
  });
  fillCount_ += n;
  textBytes_.clear();
  textEnds_.clear();
}

void RTranslationVector::Reset(long long n) {
  if (n < 0) n = 0;
  leastIntAt_ = -1;
  size_t want = static_cast<size_t>(n);
  switch (BufferOf(type_)) {
    case Buffer::Logical:
    case Buffer::Integer:
    case Buffer::Double:
      NewFill(want, R_NilValue, 0);
      break;
    case Buffer::Text:
      textBytes_.clear();
      textEnds_.clear();
      textEnds_.reserve(kTextBatch);
      NewFill(want, R_NilValue, 0);
      break;
    case Buffer::None:
      break;
  }
}

void RTranslationVector::Grow(long long n) {
  if (n <= 0 || static_cast<size_t>(n) <= fillCapacity_ || fill_ == R_NilValue) return;
  NewFill(static_cast<size_t>(n), fill_, fillCount_);
}

void RTranslationVector::AppendText(const char* data, size_t length) {
  // Texts end at their first NUL; all of a chunk's texts share one buffer.
  if (data) {
    const void* nul = std::memchr(data, 0, length);
    if (nul) length = static_cast<size_t>(static_cast<const char*>(nul) - data);
    textBytes_.insert(textBytes_.end(), data, data + length);
  }
  textEnds_.push_back(textBytes_.size());
  if (textEnds_.size() == kTextBatch) FlushTexts();
}

long long RTranslationVector::FirstCodeOutside(int levels) const {
  const int* codes = static_cast<const int*>(fillData_);
  // -2147483648 is stored as it came, which R's NA integer looks like.
  size_t end = leastIntAt_ < 0 ? fillCount_ : static_cast<size_t>(leastIntAt_);
  for (size_t i = 0; i < end; ++i) {
    int code = codes[i];
    if (code != NA_INTEGER && (code < 1 || code > levels)) return static_cast<long long>(i);
  }
  return leastIntAt_;
}

int RTranslationVector::IntegerAt(size_t i) const {
  if (i >= fillCount_) throw std::out_of_range("beyond the values read");
  return static_cast<const int*>(fillData_)[i];
}

void RTranslationVector::AddField(const KBT::FieldBase* field, long long /*row*/,
                                  const KBT::RecordData* data) {
  switch (type_) {
    case KBT::E_FT_Bool: {
      KBT::BoolVal v = field->GetAsBool(data);
      Push<int>(v.isNull ? NA_LOGICAL : (v.value ? 1 : 0));
      break;
    }
    case KBT::E_FT_Byte:
    case KBT::E_FT_Int16:
    case KBT::E_FT_Int32: {
      KBT::Int32Val v = field->GetAsInt32(data);
      if (!v.isNull && v.value == NA_INTEGER) {
        // A value, not R's NA: a double keeps it; a code is one outside the levels.
        if (codes_) {
          if (leastIntAt_ < 0) leastIntAt_ = static_cast<long long>(fillCount_);
        } else if (!asDoubles_) {
          WidenToDoubles();
        }
      }
      if (asDoubles_) {
        Push<double>(v.isNull ? NA_REAL : static_cast<double>(v.value));
      } else {
        Push<int>(v.isNull ? NA_INTEGER : v.value);
      }
      break;
    }
    case KBT::E_FT_Int64:
    case KBT::E_FT_FixedDecimal:
    case KBT::E_FT_Float:
    case KBT::E_FT_Double: {
      KBT::DoubleVal v = field->GetAsDouble(data);
      Push<double>(v.isNull ? NA_REAL : v.value);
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

SEXP RTranslationVector::GetVec() {
  Buffer buffer = BufferOf(type_);
  if (buffer == Buffer::None) return RGuarded([] { return Rf_ScalarLogical(FALSE); });
  if (buffer == Buffer::Text) FlushTexts();
  SEXPTYPE type = FillType();
  // A chunk that came whole is its vector; one that ended early is cut.
  SEXP v = fill_;
  if (fill_ == R_NilValue || fillCount_ != fillCapacity_) {
    v = RGuarded([&] {
      SEXP cut = Rf_allocVector(type, static_cast<R_xlen_t>(fillCount_));
      if (type == STRSXP) {
        for (size_t i = 0; i < fillCount_; ++i) {
          SET_STRING_ELT(cut, static_cast<R_xlen_t>(i),
                         STRING_ELT(fill_, static_cast<R_xlen_t>(i)));
        }
      } else if (fillCount_) {
        size_t width = type == REALSXP ? sizeof(double) : sizeof(int);
        std::memcpy(NumberData(cut), fillData_, fillCount_ * width);
      }
      return cut;
    });
  }
  if (buffer == Buffer::Text && asText_) {
    Rcpp::Shield<SEXP> held(v);
    RGuarded([&] {
      SEXP cls = PROTECT(Rf_allocVector(STRSXP, 2));
      SET_STRING_ELT(cls, 0, Rf_mkChar("AsIs"));
      SET_STRING_ELT(cls, 1, Rf_mkChar("character"));
      Rf_setAttrib(held, R_ClassSymbol, cls);
      UNPROTECT(1);
      return R_NilValue;
    });
  }
  return v;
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
      if (std::isnan(v)) {
        field->SetNull(record);
      } else if (std::fabs(std::trunc(v)) >= kTwoTo63) {
        // At the edge of the int64 range or beyond it: the field's own rule
        // stores -2^63 and sets anything beyond null, with its message.
        field->SetFromDouble(record, v);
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
      if (factor_) {
        int code = integers_.at(row);
        size_t level = static_cast<size_t>(code) - 1;
        // NA, and a code that names no level (as.character gives NA for it).
        if (code == NA_INTEGER || code < 1 || level >= levelBytes_.size() || levelIsNa_[level]) {
          field->SetNull(record);
        } else if (type_ == KBT::E_FT_WString || type_ == KBT::E_FT_V_WString) {
          const std::u16string& units = levelUnits_[level];
          field->SetFromString(record, units.data(), units.size());
        } else {
          const std::string& bytes = levelBytes_[level];
          field->SetFromString(record, bytes.data(), bytes.size());
        }
        return;
      }
      if (row >= elementCount_) throw std::out_of_range("row beyond the end of a character column");
      // Every text was made UTF-8 when the column was taken in.
      SEXP element = elements_[row];
      if (element == NA_STRING) {
        field->SetNull(record);
      } else {
        const char* text = CHAR(element);
        field->SetFromString(record, text, std::strlen(text));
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
      if (factor_) return static_cast<long long>(integers_.size());
      return static_cast<long long>(elementCount_);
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
