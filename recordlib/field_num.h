// Numeric fields: Byte, Int16, Int32, Int64, Float and Double.
//
// Value bytes, from the field's offset: the value in its width, little-endian
// (Float and Double as IEEE bit patterns), then one null byte: 0 when a value
// is present, anything else null. SetNull writes zeros into the value and 1
// into the null byte.
//
// A value that does not fit the target type makes the field (or the getter's
// result) null; lossy and failed conversions are reported as field conversion
// messages. Floating-point values become integers rounded half away from zero,
// the range test made on the value as given, before rounding; a NaN is out of
// every integer range. Nothing here throws for a bad value.
#pragma once

#include "recordlib/field_base.h"

namespace KBT {

template <E_FieldType FT, typename T>
class Field_Num : public FieldBase {
 public:
  Field_Num(Tstr<WChar> name, int scale);

  SmartPointerRefObj<FieldBase> Copy() const override;

  BoolVal GetAsBool(const RecordData* record) const override;
  Int32Val GetAsInt32(const RecordData* record) const override;
  Int64Val GetAsInt64(const RecordData* record) const override;
  DoubleVal GetAsDouble(const RecordData* record) const override;
  AStringVal GetAsAString(const RecordData* record) const override;
  WStringVal GetAsWString(const RecordData* record) const override;

  void SetFromInt32(Record* record, int value) const override;
  void SetFromInt64(Record* record, long long value) const override;
  void SetFromDouble(Record* record, double value) const override;
  void SetFromString(Record* record, const char* text, unsigned long long length) const override;
  void SetFromString(Record* record, const WChar* text, unsigned long long length) const override;
  using FieldBase::SetFromString;

  bool GetNull(const RecordData* record) const override;
  void SetNull(Record* record) const override;

  // Steps after the parse of a text to integer: overflow, partial and failed
  // conversions with their messages (the field may become null).
  template <typename P>
  void CheckStringConvError(Record* record, const P* text, unsigned long long length, const P* end,
                            bool overflow, bool nulled) const;
  // "@1 does not fit in the type @2" for a floating value; typeName null
  // names the field's own type.
  template <typename V>
  void NumericConversionError(V value, const WChar* typeName) const;

 protected:
  bool ReadValue(const RecordData* record, T* value) const;
  void StoreValue(Record* record, T value) const;
  void StoreInteger(Record* record, long long value, bool fromInt64) const;
  // Reports the value as not fitting this field's type, then sets null.
  void RangeFailure(Record* record, const WChar* valueText) const;
  template <typename P>
  void SetIntegerFromText(Record* record, const P* text, unsigned long long length) const;
};

template <E_FieldType FT, typename T>
class T_Field_Float : public Field_Num<FT, T> {
 public:
  T_Field_Float(Tstr<WChar> name, int scale) : Field_Num<FT, T>(std::move(name), scale) {}

  SmartPointerRefObj<FieldBase> Copy() const override;
  void SetFromString(Record* record, const char* text, unsigned long long length) const override;
  void SetFromString(Record* record, const WChar* text, unsigned long long length) const override;
  using FieldBase::SetFromString;

  template <typename P>
  void TSetFromString(Record* record, const P* text, unsigned long long length) const;
};

using Field_Byte = Field_Num<E_FT_Byte, unsigned char>;
using Field_Int16 = Field_Num<E_FT_Int16, short>;
using Field_Int32 = Field_Num<E_FT_Int32, int>;
using Field_Int64 = Field_Num<E_FT_Int64, long long>;
using Field_Float = T_Field_Float<E_FT_Float, float>;
using Field_Double = T_Field_Float<E_FT_Double, double>;

extern template class Field_Num<E_FT_Byte, unsigned char>;
extern template class Field_Num<E_FT_Int16, short>;
extern template class Field_Num<E_FT_Int32, int>;
extern template class Field_Num<E_FT_Int64, long long>;
extern template class Field_Num<E_FT_Float, float>;
extern template class Field_Num<E_FT_Double, double>;
extern template class T_Field_Float<E_FT_Float, float>;
extern template class T_Field_Float<E_FT_Double, double>;

}  // namespace KBT
