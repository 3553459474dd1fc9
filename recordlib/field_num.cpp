/*
 * Moves numbers between C++ values or text and a value-plus-null-byte slot in the record. Getters
 * go through ReadValue, then convert or format, and give a null result when the slot is null or
 * the value does not fit. Setters check the range first and end in StoreValue, or in SetNull when
 * nothing can be kept. Integer text is parsed, stored, and only then judged by
 * CheckStringConvError, which may still null the field; T_Field_Float puts its own parser in place
 * of that path. The value's message text is built only when HasEngine() is true.
 */
#include "recordlib/field_num.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "recordlib/latin1.h"
#include "recordlib/number_text.h"

namespace KBT {

namespace {

// 2^63 is exact as a double, while the largest long long, 2^63 - 1, is not. Range tests therefore
// use it as an exclusive upper bound.
constexpr double kTwo63 = 9223372036854775808.0;
// Integers up to 2^52 (double) and 2^23 (float) in size are stored exactly. Beyond these limits a
// message goes out, but the value is still converted.
constexpr long long kTwo52 = 4503599627370496LL;
constexpr long long kTwo23 = 8388608LL;

Tstr<WChar> IntText(long long v) {
  char buf[kNumberTextCapacity];
  return ConvertToWString(buf, static_cast<long long>(FormatIntText(buf, v)));
}

Tstr<WChar> DoubleText(double v) {
  char buf[kNumberTextCapacity];
  return ConvertToWString(buf, static_cast<long long>(FormatDoubleText(buf, v)));
}

// A counted text for a message (messages read their arguments up to a NUL).
template <typename P>
Tstr<WChar> Quote(const P* text, size_t n) {
  if constexpr (std::is_same_v<P, char>) {
    return ConvertToWString(text, static_cast<long long>(n));
  } else {
    return Tstr<WChar>(text, n);
  }
}

// A NUL-terminated copy of exactly `length` characters, on the stack for the
// short texts numbers are, so that parsing reads nothing past the count.
template <typename P>
class CountedCopy {
 public:
  // The terminator needs a place too: 127 characters still fit the 128-element array, while 128 or
  // more go to the heap.
  CountedCopy(const P* text, unsigned long long length) {
    P* dst = small_;
    if (length >= sizeof(small_) / sizeof(P)) {
      large_.reset(new P[length + 1]);
      dst = large_.get();
    }
    if (length) std::memcpy(dst, text, length * sizeof(P));
    dst[length] = 0;
    text_ = dst;
  }
  const P* get() const { return text_; }

 private:
  P small_[128];
  std::unique_ptr<P[]> large_;
  // Points into this object for short texts, so neither it nor an end pointer derived from it may
  // outlive the CountedCopy.
  const P* text_;
};

constexpr bool IsFloating(E_FieldType ft) {
  return ft == E_FT_Float || ft == E_FT_Double;
}

// A double as the stored type. Beyond the float range the IEEE result (the
// infinity of the same sign, or the largest float for what still rounds to
// it) is made explicit: the plain conversion is undefined there.
template <typename T>
T FromDouble(double x) {
  if constexpr (std::is_same_v<T, float>) {
    // The largest float is 2^128 - 2^104, so kOverflow is 2^128 - 2^103, which a double holds
    // exactly. Thus 3.4028235e38 lies just above kMax but below kOverflow and becomes the largest
    // float, while 1e39 becomes infinity and -1e39 minus infinity.
    constexpr double kMax = std::numeric_limits<float>::max();
    // Halfway between the largest float and the next power of two rounds up.
    constexpr double kOverflow = kMax + 10141204801825835211973625643008.0;  // 2^103
    if (std::isfinite(x) && std::fabs(x) > kMax) {
      const float edge = std::fabs(x) >= kOverflow ? std::numeric_limits<float>::infinity()
                                                   : std::numeric_limits<float>::max();
      return x < 0 ? -edge : edge;
    }
  }
  // NaN and infinities skip the block above through isfinite and are converted as they are.
  return static_cast<T>(x);
}

}  // namespace

// The raw size is the value's width plus the null byte, so an Int32 field takes 5 bytes, while its
// declared size stays 4.
template <E_FieldType FT, typename T>
Field_Num<FT, T>::Field_Num(Tstr<WChar> name, int scale)
    : FieldBase(WStringNoCase(std::move(name)), FT, static_cast<long long>(sizeof(T)) + 1, false,
                static_cast<int>(sizeof(T)), scale) {}

template <E_FieldType FT, typename T>
SmartPointerRefObj<FieldBase> Field_Num<FT, T>::Copy() const {
  auto* copy = new Field_Num(name_, scale_);
  CopySchemaTo(*copy);
  return SmartPointerRefObj<FieldBase>(copy);
}

// Returns false for a null field and leaves *value unset, so a caller must not use the variable
// after a false result.
template <E_FieldType FT, typename T>
bool Field_Num<FT, T>::ReadValue(const RecordData* record, T* value) const {
  const uint8_t* b = RecordBytes(record) + offset_;
  if (b[sizeof(T)] != 0) return false;
  // Copied bytewise because the field's offset need not suit T's alignment.
  std::memcpy(value, b, sizeof(T));
  return true;
}

// The one place where a value becomes present: it also clears the null byte, so a field that was
// null needs no other step.
template <E_FieldType FT, typename T>
void Field_Num<FT, T>::StoreValue(Record* record, T value) const {
  uint8_t* b = record->GetWritableRecord() + offset_;
  std::memcpy(b, &value, sizeof(T));
  b[sizeof(T)] = 0;
}

template <E_FieldType FT, typename T>
bool Field_Num<FT, T>::GetNull(const RecordData* record) const {
  return RecordBytes(record)[offset_ + sizeof(T)] != 0;
}

template <E_FieldType FT, typename T>
void Field_Num<FT, T>::SetNull(Record* record) const {
  uint8_t* b = record->GetWritableRecord() + offset_;
  std::memset(b, 0, sizeof(T));
  b[sizeof(T)] = 1;
}

// The setters' failure path. It does not test HasEngine() itself; callers without an engine pass
// an empty text to save the formatting.
template <E_FieldType FT, typename T>
void Field_Num<FT, T>::RangeFailure(Record* record, const WChar* valueText) const {
  ReportFieldConversionError("@1 does not fit in the type @2", valueText,
                             GetNameFromFieldType(type_).c_str());
  SetNull(record);
}

// Only reports: it has no record to change, so each getter that calls it returns the null result
// itself.
template <E_FieldType FT, typename T>
template <typename V>
void Field_Num<FT, T>::NumericConversionError(V value, const WChar* typeName) const {
  if (!HasEngine()) return;
  ReportFieldConversionError("@1 does not fit in the type @2",
                             DoubleText(static_cast<double>(value)).c_str(),
                             typeName ? typeName : GetNameFromFieldType(type_).c_str());
}

// ---- getters ----

template <E_FieldType FT, typename T>
BoolVal Field_Num<FT, T>::GetAsBool(const RecordData* record) const {
  T v;
  if (!ReadValue(record, &v)) return {true, false};
  if constexpr (IsFloating(FT)) {
    // A NaN counts as true, like any value other than zero; 0.0 and -0.0 are false.
    return {false, v != 0 || std::isnan(v)};
  } else {
    return {false, v != 0};
  }
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. As the range is tested before
// rounding, a Double of 2147483647.4 gives null although it would round to a fitting value.
template <E_FieldType FT, typename T>
Int32Val Field_Num<FT, T>::GetAsInt32(const RecordData* record) const {
  T v;
  if (!ReadValue(record, &v)) return {true, 0};
  if constexpr (FT == E_FT_Int64) {
    if (v >= -2147483648LL && v <= 2147483647LL) return {false, static_cast<int>(v)};
    if (HasEngine())
      ReportFieldConversionError("@1 does not fit in the type @2", IntText(v).c_str(), u"Int32");
    return {true, 0};
  } else if constexpr (FT == E_FT_Float) {
    // The upper bound is exclusive because 2147483647 has no float form; the largest float below
    // 2^31 is 2147483520. A NaN fails both comparisons and is reported.
    if (v >= -2147483648.0f && v < 2147483648.0f) return {false, static_cast<int>(std::round(v))};
    NumericConversionError(v, u"Int32");
    return {true, 0};
  } else if constexpr (FT == E_FT_Double) {
    // Written so that a NaN fails the test.
    if (v >= -2147483648.0 && v <= 2147483647.0) return {false, static_cast<int>(std::round(v))};
    NumericConversionError(v, u"Int32");
    return {true, 0};
  } else {
    return {false, static_cast<int>(v)};
  }
}

template <E_FieldType FT, typename T>
Int64Val Field_Num<FT, T>::GetAsInt64(const RecordData* record) const {
  T v;
  if (!ReadValue(record, &v)) return {true, 0};
  if constexpr (IsFloating(FT)) {
    const double d = static_cast<double>(v);
    // With d below 2^63 the cast cannot overflow: doubles of that size are whole numbers already,
    // so rounding leaves them unchanged.
    if (d >= -kTwo63 && d < kTwo63) return {false, static_cast<long long>(std::round(d))};
    NumericConversionError(v, u"Int64");
    return {true, 0};
  } else {
    return {false, static_cast<long long>(v)};
  }
}

template <E_FieldType FT, typename T>
DoubleVal Field_Num<FT, T>::GetAsDouble(const RecordData* record) const {
  T v;
  if (!ReadValue(record, &v)) return {true, 0.0};
  if constexpr (FT == E_FT_Int64) {
    // Only a warning: the converted double is returned as present even when the message goes out.
    if ((v < -kTwo52 || v > kTwo52) && HasEngine())
      ReportFieldConversionError("@1 does not fit in the type @2", IntText(v).c_str(), u"Double");
  }
  return {false, static_cast<double>(v)};
}

// The decimal text of a value as the text getters give it.
template <E_FieldType FT, typename T>
size_t FormatValueText(char* buf, T v) {
  if constexpr (IsFloating(FT)) {
    return FormatDoubleText(buf, static_cast<double>(v));
  } else {
    return FormatIntText(buf, static_cast<long long>(v));
  }
}

template <E_FieldType FT, typename T>
AStringVal Field_Num<FT, T>::GetAsAString(const RecordData* record) const {
  T v;
  if (!ReadValue(record, &v)) {
    SetResult(narrowResult_, "", 0);
    // The pointer leads into narrowResult_, a buffer of the field and not of the record. The next
    // GetAsAString on this field, for whatever record, replaces the text.
    return {true, {0, narrowResult_.c_str()}};
  }
  char buf[kNumberTextCapacity];
  size_t n = FormatValueText<FT>(buf, v);
  SetResult(narrowResult_, buf, n);
  return {false, {static_cast<uint32_t>(n), narrowResult_.c_str()}};
}

template <E_FieldType FT, typename T>
WStringVal Field_Num<FT, T>::GetAsWString(const RecordData* record) const {
  T v;
  if (!ReadValue(record, &v)) {
    SetResult(wideResult_, u"", 0);
    return {true, {0, wideResult_.c_str()}};
  }
  char buf[kNumberTextCapacity];
  size_t n = FormatValueText<FT>(buf, v);
  // The number's text is formatted as narrow characters first and then widened, so both text
  // getters give the same characters.
  SetResultAscii(wideResult_, buf, n);
  return {false, {static_cast<uint32_t>(n), wideResult_.c_str()}};
}

// ---- setters ----

template <E_FieldType FT, typename T>
void Field_Num<FT, T>::StoreInteger(Record* record, long long v, bool fromInt64) const {
  // The IntText temporary lives until the RangeFailure call has returned, which keeps its c_str()
  // valid. Storing that pointer in a variable first would leave it dangling.
  auto fail = [&] { RangeFailure(record, HasEngine() ? IntText(v).c_str() : u""); };
  if constexpr (FT == E_FT_Byte) {
    // 256 or -1 is reported and nulls the field; nothing is wrapped or clamped.
    if (v < 0 || v > 255) return fail();
  } else if constexpr (FT == E_FT_Int16) {
    if (v < -32768 || v > 32767) return fail();
  } else if constexpr (FT == E_FT_Int32) {
    if (v < -2147483648LL || v > 2147483647LL) return fail();
  } else if constexpr (FT == E_FT_Float) {
    // Stored rounded to the nearest float; beyond 2^23 that may lose digits.
    if ((v < -kTwo23 || v > kTwo23) && HasEngine())
      ReportFieldConversionError("@1 does not fit in the type @2", IntText(v).c_str(), u"Float");
  } else if constexpr (FT == E_FT_Double) {
    // A value that came from a 32-bit int cannot pass 2^52, so the test is needed only for the
    // 64-bit setter.
    if (fromInt64 && (v < -kTwo52 || v > kTwo52) && HasEngine())
      ReportFieldConversionError("@1 does not fit in the type @2", IntText(v).c_str(), u"Double");
  }
  StoreValue(record, static_cast<T>(v));
}

template <E_FieldType FT, typename T>
void Field_Num<FT, T>::SetFromInt32(Record* record, int value) const {
  StoreInteger(record, value, false);
}

template <E_FieldType FT, typename T>
void Field_Num<FT, T>::SetFromInt64(Record* record, long long value) const {
  StoreInteger(record, value, true);
}

template <E_FieldType FT, typename T>
void Field_Num<FT, T>::SetFromDouble(Record* record, double x) const {
  if constexpr (IsFloating(FT)) {
    // No range failure here: a NaN is stored as a present value, and a double too large for a
    // Float field becomes infinity.
    StoreValue(record, FromDouble<T>(x));
  } else {
    double lo, hi;
    bool hiInclusive = true;
    if constexpr (FT == E_FT_Byte) {
      lo = 0.0, hi = 255.0;
    } else if constexpr (FT == E_FT_Int16) {
      lo = -32768.0, hi = 32767.0;
    } else if constexpr (FT == E_FT_Int32) {
      lo = -2147483648.0, hi = 2147483647.0;
    } else {
      // The bound is 2^63 itself, one more than fits, so it must be excluded; the narrower types
      // have an exact top value and include it.
      lo = -kTwo63, hi = kTwo63, hiInclusive = false;
    }
    // Written so that a NaN is out of range.
    const bool inRange = x >= lo && (hiInclusive ? x <= hi : x < hi);
    // For a Byte field 254.5 passes and is stored as 255, but 255.4 and -0.3 are refused, since
    // the test sees them before rounding.
    if (!inRange) return RangeFailure(record, HasEngine() ? DoubleText(x).c_str() : u"");
    // Half away from zero, exactly (no 0.5 added, which would round
    // 0.49999999999999994 up and odd integers above 2^52 one too far).
    StoreValue(record, static_cast<T>(std::round(x)));
  }
}

template <E_FieldType FT, typename T>
template <typename P>
void Field_Num<FT, T>::CheckStringConvError(Record* record, const P* text,
                                            unsigned long long length, const P* end, bool overflow,
                                            bool nulled) const {
  // Every type but Int64 is parsed as 32 bits, which is why Byte and Int16 name Int32 here too.
  // For a Byte field 3000000000 ends here, while 300 parses and fails the caller's own range test
  // instead.
  if (overflow) {
    SetNull(record);
    if (HasEngine())
      ReportFieldConversionError(
          FT == E_FT_Int64 ? "@1 does not fit in an Int64." : "@1 does not fit in an Int32.",
          Quote(text, length).c_str());
  }
  // Full use of the text is the only silent success; the caller has already stored the value or
  // reported it as out of range.
  if (length > 0 && end == text + length) return;
  // A parse that stops at the comma of "12,5" keeps the 12 and reports the comma. Reading *end is
  // possible because the text is NUL-terminated.
  if (length > 0 && end != text) {
    if (HasEngine())
      ReportFieldConversionError(*end == ','
                                     ? "@1 stopped converting at a comma. It might be invalid."
                                     : "@1 was not fully converted",
                                 Quote(text, length).c_str());
    (void)nulled;  // the used part stays stored unless the field was made null
    return;
  }
  // Nothing was converted, so the value the caller stored a moment ago is taken back.
  SetNull(record);
  if (length > 0 && HasEngine())
    ReportFieldConversionError("@1 is not a number.", Quote(text, length).c_str());
}

template <E_FieldType FT, typename T>
template <typename P>
void Field_Num<FT, T>::SetIntegerFromText(Record* record, const P* text,
                                          unsigned long long length) const {
  if (length == 0) return SetNull(record);  // empty: null without a message
  // The parsers take no length, so they need the terminator. From here on s is used instead of
  // text, because end points into the copy and is compared with s.
  CountedCopy<P> copy(text, length);
  const P* s = copy.get();
  const P* end = s;
  bool overflow = false;
  long long v =
      FT == E_FT_Int64 ? ParseLong64(s, &end, &overflow) : ParseLong32(s, &end, &overflow);
  bool nulled = false;
  if (!overflow) {
    if constexpr (FT == E_FT_Byte || FT == E_FT_Int16) {
      const long long lo = FT == E_FT_Byte ? 0 : -32768, hi = FT == E_FT_Byte ? 255 : 32767;
      // The 32-bit parse accepts more than these two types hold, so the cast below would wrap
      // without this test: 300 would become 44 in a Byte.
      if (v < lo || v > hi) {
        RangeFailure(record, HasEngine() ? IntText(v).c_str() : u"");
        nulled = true;
      }
    }
    if (!nulled) StoreValue(record, static_cast<T>(v));
  }
  // Must come after the store, since it nulls the field for text without a number and a later
  // StoreValue would make it present again.
  CheckStringConvError(record, s, length, end, overflow, nulled);
}

// Parses as an integer whatever FT is; Float and Double fields get their decimal parsing from the
// overrides in T_Field_Float.
template <E_FieldType FT, typename T>
void Field_Num<FT, T>::SetFromString(Record* record, const char* text,
                                     unsigned long long length) const {
  SetIntegerFromText(record, text, length);
}

template <E_FieldType FT, typename T>
void Field_Num<FT, T>::SetFromString(Record* record, const WChar* text,
                                     unsigned long long length) const {
  SetIntegerFromText(record, text, length);
}

// ---- floating point ----

template <E_FieldType FT, typename T>
SmartPointerRefObj<FieldBase> T_Field_Float<FT, T>::Copy() const {
  // Needs its own override: the inherited Copy would create a plain Field_Num, whose text setters
  // parse integers.
  auto* copy = new T_Field_Float(this->name_, this->scale_);
  this->CopySchemaTo(*copy);
  return SmartPointerRefObj<FieldBase>(copy);
}

template <E_FieldType FT, typename T>
template <typename P>
void T_Field_Float<FT, T>::TSetFromString(Record* record, const P* text,
                                          unsigned long long length) const {
  if (length == 0) return this->SetNull(record);
  CountedCopy<P> copy(text, length);
  const P* s = copy.get();
  const P* end = s;
  const double v = ParseDouble(s, &end, nullptr);
  const size_t used = static_cast<size_t>(end - s);
  // Text that parses to NaN is refused and nulls the field, unlike a NaN given to SetFromDouble,
  // which is stored.
  if (used == 0 || std::isnan(v)) {
    if (this->HasEngine())
      this->ReportFieldConversionError("@1 is not a valid number.", Quote(s, length).c_str());
    return this->SetNull(record);
  }
  // The part that parsed is still stored below. A NUL inside the counted text also stops the parse
  // early and is reported here.
  if (used != length && this->HasEngine())
    this->ReportFieldConversionError(s[used] == ','
                                         ? "@1 stopped converting at a comma. It might be invalid."
                                         : "@1 lost information in translation",
                                     Quote(s, length).c_str());
  this->StoreValue(record, FromDouble<T>(v));
}

template <E_FieldType FT, typename T>
void T_Field_Float<FT, T>::SetFromString(Record* record, const char* text,
                                         unsigned long long length) const {
  TSetFromString(record, text, length);
}

template <E_FieldType FT, typename T>
void T_Field_Float<FT, T>::SetFromString(Record* record, const WChar* text,
                                         unsigned long long length) const {
  TSetFromString(record, text, length);
}

// The member definitions live in this file, so each type must be instantiated here, matching the
// extern declarations in the header. A new numeric type needs a line in both places.
template class Field_Num<E_FT_Byte, unsigned char>;
template class Field_Num<E_FT_Int16, short>;
template class Field_Num<E_FT_Int32, int>;
template class Field_Num<E_FT_Int64, long long>;
template class Field_Num<E_FT_Float, float>;
template class Field_Num<E_FT_Double, double>;
template class T_Field_Float<E_FT_Float, float>;
template class T_Field_Float<E_FT_Double, double>;

}  // namespace KBT
