// Blob and SpatialObj fields: a byte block in the record's variable data,
// behind a 4-byte var-data slot (see record.h). Only the type number tells
// the two apart; the bytes of a SpatialObj pass through untouched.
//
// A Blob only stores and returns bytes: every numeric or text store and every
// numeric read throws an "Internal Error" Error, and its text form is the
// fixed word "SpatialObject" (or "[Null]" for a null value).
#pragma once

#include "recordlib/field_base.h"

namespace KBT {

class Field_Blob : public FieldBase {
 public:
  Field_Blob(WStringNoCase name, bool spatial);

  SmartPointerRefObj<FieldBase> Copy() const override;

  Int32Val GetAsInt32(const RecordData* record) const override;
  AStringVal GetAsAString(const RecordData* record) const override;
  WStringVal GetAsWString(const RecordData* record) const override;
  // The stored bytes, pointing into the record.
  BlobVal GetAsBlob(const RecordData* record) const override;
  // Null for a null value; throws for every other value.
  BlobVal GetAsSpatialBlob(const RecordData* record) const override;

  void SetFromInt32(Record* record, int value) const override;
  void SetFromInt64(Record* record, long long value) const override;
  void SetFromDouble(Record* record, double value) const override;
  void SetFromString(Record* record, const char* text, unsigned long long length) const override;
  void SetFromString(Record* record, const WChar* text, unsigned long long length) const override;
  using FieldBase::SetFromString;
  void SetFromBlob(Record* record, const TBlobVal<void>& value) const override;
  void SetFromSpatialBlob(Record* record, const TBlobVal<void>& value) const override {
    SetFromBlob(record, value);
  }

  bool GetNull(const RecordData* record) const override;
  void SetNull(Record* record) const override;
};

}  // namespace KBT
