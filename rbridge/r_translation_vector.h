// RTranslationVector: one column on its way between record fields and an R
// vector.
//
// Reading, a column collects one field's value from every record of a chunk
// (AddField) and then becomes one R vector (GetVec). Writing, a column takes
// an R vector in, converted to what its field type needs, and stores one
// element per record (SetFieldRecord). The rules, by field type:
//
//   type                         buffer    reading -> R              R -> record
//   Bool                         logical   NA for null               NA -> null
//   Byte, Int16, Int32           integer   NA for null (*)           NA -> null
//   Int64                        double    NA for null               NA/NaN -> null, truncated
//   FixedDecimal, Float, Double  double    NA for null               NA/NaN -> null
//   String, V_String, Date,      text      "" for null, UTF-8        NA -> null, UTF-8 bytes
//     Time, DateTime
//   WString, V_WString           text      as above, after a warning as above
//   Blob                         text      bytes up to the first NUL set null in every row
//   other types                  none      logical(1) FALSE          set null in every row
//
// (*) R's NA integer is -2147483648, the least Int32: an Int32 column that
// holds that value comes out as a double vector (NA for null), from the chunk
// that first holds it on, so that the value reaches R (as read.csv reads it).
// A column of factor codes (HoldCodes) stays integer: the value is a code
// outside every level there, which FirstCodeOutside finds.
//
// Columns of serialized objects and WKT text (asText) come out as character
// vectors of class c("AsIs", "character").
//
// Every R API call that can fail runs guarded (r_guard.h); conversion
// failures are thrown as Rcpp exceptions or KBT::Error.
#pragma once

#include <string>
#include <vector>

#include "rbridge/r_guard.h"
#include "recordlib/field_base.h"
#include "recordlib/record.h"

namespace Vorlent::RBridge {

// An R object as a character vector, converted as Rcpp converts to STRSXP:
// a character vector as it is; logical, integer, double, complex and raw
// vectors through R's as.character in the global environment (a factor gives
// its labels); a single string element or a symbol as a vector of one.
// Anything else is refused. The result is unprotected.
SEXP AsCharacterVector(SEXP x);

class RTranslationVector {
 public:
  // Reading: empty buffers.
  RTranslationVector(KBT::E_FieldType type, bool asText, bool utf8);
  // Writing: takes the R column in at once, converted for the type.
  RTranslationVector(SEXP column, KBT::E_FieldType type);
  RTranslationVector(const RTranslationVector& other);
  RTranslationVector(RTranslationVector&& other) noexcept;
  RTranslationVector& operator=(const RTranslationVector&) = delete;
  RTranslationVector& operator=(RTranslationVector&&) = delete;
  ~RTranslationVector();

  KBT::E_FieldType ft() const { return type_; }

  // Empties the buffer of the column's type and reserves room for n values.
  void Reset(long long n);
  // Reading: room for n values in all, keeping those the column holds (one
  // copy, instead of the doublings of values added past the room).
  void Grow(long long n);
  // Appends the field's value in the record; the row is not used.
  void AddField(const KBT::FieldBase* field, long long row, const KBT::RecordData* data);
  // The chunk's R vector (unprotected: the caller protects it). The column
  // hands it over: the next Reset starts a new one.
  SEXP GetVec();
  // Stores element `row` of the R column into the field.
  void SetFieldRecord(const KBT::FieldBase* field, unsigned row, KBT::Record* record) const;
  // The values the column holds for writing.
  long long OutputSize() const;
  // Reading: the column's values are factor codes, which stay integers.
  void HoldCodes() { codes_ = true; }
  // Reading a column of codes: the index of its first value in the chunk
  // that is neither null nor a code from 1 to `levels`, or -1 when there is
  // none.
  long long FirstCodeOutside(int levels) const;
  int IntegerAt(size_t i) const;

  static KBT::E_FieldType GetTypeFromName(const std::string& name);
  static std::string GetTypeName(KBT::E_FieldType type);

 private:
  void AppendText(const char* data, size_t length);
  void FlushTexts();
  SEXPTYPE FillType() const;
  void NewFill(size_t capacity, SEXP from, size_t count);
  void ReleaseFill();
  // The integers read so far become doubles, and so do those read after.
  void WidenToDoubles();
  template <typename T>
  void Push(T value) {
    if (fillCount_ == fillCapacity_)
      NewFill(fillCapacity_ ? 2 * fillCapacity_ : 16, fill_, fillCount_);
    static_cast<T*>(fillData_)[fillCount_++] = value;
  }

  KBT::E_FieldType type_;
  bool asText_ = false;
  bool utf8_ = false;
  // Reading integers: whether they are factor codes; whether the column has
  // met -2147483648 and so holds doubles; where a column of codes first met
  // it in the chunk (-1: not).
  bool codes_ = false;
  bool asDoubles_ = false;
  long long leastIntAt_ = -1;
  // Reading: the values go straight into an R vector of the chunk's size
  // (held while the column holds it), which GetVec hands out as it is when
  // the chunk came whole; texts pass through the text batch first.
  SEXP fill_ = R_NilValue;
  void* fillData_ = nullptr;
  size_t fillCount_ = 0;
  size_t fillCapacity_ = 0;
  // Writing: the R column's values.
  std::vector<int> logicals_;
  std::vector<int> integers_;
  // Reading: a batch of texts back to back, and where each one ends.
  std::vector<char> textBytes_;
  std::vector<size_t> textEnds_;
  std::vector<double> doubles_;
  SEXP characters_ = R_NilValue;    // preserved while held
  const SEXP* elements_ = nullptr;  // its elements
  size_t elementCount_ = 0;
  // Writing a factor as text: its codes (in integers_) and each level's
  // UTF-8 bytes and the UTF-16 units of those bytes (a wide field's form).
  bool factor_ = false;
  std::vector<std::string> levelBytes_;
  std::vector<std::u16string> levelUnits_;
  std::vector<bool> levelIsNa_;
};

}  // namespace Vorlent::RBridge
