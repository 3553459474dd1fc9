/*
 * Keeps a byte block in a record through a slot at offset_, where a 32-bit value of 1 means null.
 * GetNull and SetNull work on that slot directly, while GetAsBlob and SetFromBlob go through the
 * var-data helpers. The text getters tell only whether a value is present, never what it holds.
 */
#include "recordlib/field_blob.h"

#include "recordlib/error.h"

namespace KBT {

Field_Blob::Field_Blob(WStringNoCase name, bool spatial)
    : FieldBase(std::move(name), spatial ? E_FT_SpatialObj : E_FT_Blob, 4, true, 2147483647, 0) {}

// The spatial flag is rebuilt from type_, so the copy of a SpatialObj stays a SpatialObj.
SmartPointerRefObj<FieldBase> Field_Blob::Copy() const {
  auto* copy = new Field_Blob(name_, type_ == E_FT_SpatialObj);
  CopySchemaTo(*copy);
  return SmartPointerRefObj<FieldBase>(copy);
}

Int32Val Field_Blob::GetAsInt32(const RecordData*) const {
  throw Error("Internal Error in Field_Blob::GetAsInt32: Not supported.");
}

BlobVal Field_Blob::GetAsBlob(const RecordData* record) const {
  VarDataValue v = ReadVarDataSlot(record, offset_);
  return {v.isNull, {v.length, v.data}};
}

BlobVal Field_Blob::GetAsSpatialBlob(const RecordData* record) const {
  BlobVal v = GetAsBlob(record);
  if (v.isNull) return v;
  throw Error("Internal Error in Field_Blob::GetAsSpatialBlob: Invalid SpatialBlob.");
}

// The returned pointer leads into narrowResult_, so a later call on the same field object replaces
// the text. The counts must match the literals: 6 for "[Null]", 13 for "SpatialObject".
AStringVal Field_Blob::GetAsAString(const RecordData* record) const {
  if (GetNull(record)) {
    SetResult(narrowResult_, "[Null]", 6);
    return {true, {6, narrowResult_.c_str()}};
  }
  SetResult(narrowResult_, "SpatialObject", 13);
  return {false, {13, narrowResult_.c_str()}};
}

WStringVal Field_Blob::GetAsWString(const RecordData* record) const {
  if (GetNull(record)) {
    SetResult(wideResult_, u"[Null]", 6);
    return {true, {6, wideResult_.c_str()}};
  }
  SetResult(wideResult_, u"SpatialObject", 13);
  return {false, {13, wideResult_.c_str()}};
}

void Field_Blob::SetFromInt32(Record*, int) const {
  throw Error("Internal Error in Field_Blob::SetFromInt32: Not supported.");
}

void Field_Blob::SetFromInt64(Record*, long long) const {
  throw Error("Internal Error in Field_Blob::SetFromInt64: Not supported.");
}

void Field_Blob::SetFromDouble(Record*, double) const {
  throw Error("Internal Error in Field_Blob::SetFromDouble: Not supported.");
}

void Field_Blob::SetFromString(Record*, const char*, unsigned long long) const {
  throw Error("Internal Error in Field_Blob::SetFromString: Not supported.");
}

void Field_Blob::SetFromString(Record*, const WChar*, unsigned long long) const {
  throw Error("Internal Error in Field_Blob::SetFromString: Not supported.");
}

void Field_Blob::SetFromBlob(Record* record, const TBlobVal<void>& value) const {
  WriteVarDataSlot(record, offset_, value.data, value.length);
}

// Any slot value other than 1, 0 included, counts as present.
bool Field_Blob::GetNull(const RecordData* record) const {
  return LoadInt32(RecordBytes(record) + offset_) == 1;
}

// Rewrites the slot alone; bytes stored earlier in the variable data are not cleared here.
void Field_Blob::SetNull(Record* record) const {
  StoreInt32(record->GetWritableRecord() + offset_, 1);
}

}  // namespace KBT
