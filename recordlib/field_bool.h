// Bool field: one byte in the record's fixed part.
//
//   bit 0    the value (1 true, 0 false), meaningful only when bit 1 is clear
//   bit 1    null when set
//   bits 2-7 not used; readers ignore them
//
// Storing a value writes the whole byte as 0 or 1; SetNull writes 2. A Bool
// converts freely to and from numbers and text and never reports anything.
#pragma once

#include "recordlib/field_base.h"

namespace KBT {

class Field_Bool : public FieldBase {
 public:
  explicit Field_Bool(WStringNoCase name);

  SmartPointerRefObj<FieldBase> Copy() const override;

  BoolVal GetAsBool(const RecordData* record) const override { return GetVal(record); }
  Int32Val GetAsInt32(const RecordData* record) const override;
  AStringVal GetAsAString(const RecordData* record) const override;
  WStringVal GetAsWString(const RecordData* record) const override;

  void SetFromBool(Record* record, bool value) const override { SetVal(record, value); }
  void SetFromInt32(Record* record, int value) const override { SetVal(record, value != 0); }
  void SetFromInt64(Record* record, long long value) const override { SetVal(record, value != 0); }
  // A NaN is true, -0.0 false.
  void SetFromDouble(Record* record, double value) const override { SetVal(record, value != 0.0); }
  // True when the first character is '1' to '9', 'T' or 't'.
  void SetFromString(Record* record, const char* text, unsigned long long length) const override;
  void SetFromString(Record* record, const WChar* text, unsigned long long length) const override;
  using FieldBase::SetFromString;

  bool GetNull(const RecordData* record) const override;
  void SetNull(Record* record) const override;

  BoolVal GetVal(const RecordData* record) const;
  void SetVal(Record* record, bool value) const;
};

}  // namespace KBT
