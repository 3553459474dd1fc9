// FixedDecimal field: a decimal number kept as text of a fixed precision and
// scale in the record's fixed part.
//
// Value bytes, from the field's offset (as for a String field of size
// precision): the text, then one NUL when it is shorter than the precision,
// then at byte `precision` the null byte (0 present, 1 null). Bytes behind the
// NUL keep what the buffer held.
//
// Stored text: an optional sign, the integer digits as given (leading zeros
// stay) and, when the scale is above 0, a full stop and exactly `scale`
// digits. The precision counts every character, sign and full stop included.
//
// Every setter brings its value into that form first: text is checked against
// -nnn.nn, rounded half away from zero or padded to the scale, and checked
// against the precision; numbers are printed with exactly `scale` decimals.
// A value that does not fit makes the field null with a conversion message.
#pragma once

#include "recordlib/field_string.h"

namespace KBT {

class Field_FixedDecimal : public Field_FixedDecimal_Base {
 public:
  // Precision is the field's size and scale its scale. A scale below 0 (or
  // beyond what the schema's 16 bits hold) is refused with an Error: every
  // setter relies on a scale of 0 or more.
  Field_FixedDecimal(WStringNoCase name, int precision, int scale);

  SmartPointerRefObj<FieldBase> Copy() const override;

  // True when the stored text holds a digit 1 to 9.
  BoolVal GetAsBool(const RecordData* record) const override;

  void SetFromBool(Record* record, bool value) const override;
  void SetFromInt32(Record* record, int value) const override;
  void SetFromInt64(Record* record, long long value) const override;
  void SetFromDouble(Record* record, double value) const override;
  void SetFromString(Record* record, const char* text, unsigned long long length) const override;
  // Units above 255 become '?' (and then fail the form check); a length that
  // is negative as a 32-bit number means the text is NUL-terminated.
  void SetFromString(Record* record, const WChar* text, unsigned long long length) const override;
  using FieldBase::SetFromString;
  // Bytes cannot be a decimal: throws Error.
  void SetFromBlob(Record* record, const TBlobVal<void>& value) const override;

 private:
  void ReportDoesNotFit(Record* record, const char* text, size_t length) const;
};

}  // namespace KBT
