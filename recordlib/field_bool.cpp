/*
 * Stores a boolean in one byte and converts it to and from numbers and text. Reads of the value
 * pass through GetVal and writes through SetVal, so only these two, GetNull and SetNull depend on
 * the byte's layout. Text for a non-null value sits in a buffer of the field object, which the
 * next such read of the same width overwrites.
 */
#include "recordlib/field_bool.h"

namespace KBT {

namespace {
// Taking unsigned lets narrow and wide characters share one test. The callers pass only the first
// character, so "0.5" and "-1" are false and "Total" is true.
bool IsTrueUnit(unsigned c) {
  return (c >= '1' && c <= '9') || c == 'T' || c == 't';
}
}  // namespace

Field_Bool::Field_Bool(WStringNoCase name)
    : FieldBase(std::move(name), E_FT_Bool, 1, false, 1, 0) {}

SmartPointerRefObj<FieldBase> Field_Bool::Copy() const {
  auto* copy = new Field_Bool(name_);
  CopySchemaTo(*copy);
  return SmartPointerRefObj<FieldBase>(copy);
}

BoolVal Field_Bool::GetVal(const RecordData* record) const {
  const uint8_t b = RecordBytes(record)[offset_];
  // The null bit is tested first: a byte of 3 is null, not true.
  if (b & 2) return {true, false};
  return {false, (b & 1) != 0};
}

void Field_Bool::SetVal(Record* record, bool value) const {
  record->GetWritableRecord()[offset_] = value ? 1 : 0;
}

Int32Val Field_Bool::GetAsInt32(const RecordData* record) const {
  BoolVal v = GetVal(record);
  if (v.isNull) return {true, 0};
  return {false, v.value ? 1 : 0};
}

AStringVal Field_Bool::GetAsAString(const RecordData* record) const {
  BoolVal v = GetVal(record);
  if (v.isNull) return {true, {0, ""}};
  if (v.value) {
    SetResult(narrowResult_, "True", 4);
  } else {
    SetResult(narrowResult_, "False", 5);
  }
  return {false, {v.value ? 4u : 5u, narrowResult_.c_str()}};
}

WStringVal Field_Bool::GetAsWString(const RecordData* record) const {
  BoolVal v = GetVal(record);
  if (v.isNull) return {true, {0, u""}};
  if (v.value) {
    SetResult(wideResult_, u"True", 4);
  } else {
    SetResult(wideResult_, u"False", 5);
  }
  return {false, {v.value ? 4u : 5u, wideResult_.c_str()}};
}

void Field_Bool::SetFromString(Record* record, const char* text, unsigned long long length) const {
  // The length test comes first, so empty text stores false, not null, and text[0] is not read.
  SetVal(record, length > 0 && IsTrueUnit(static_cast<unsigned char>(text[0])));
}

void Field_Bool::SetFromString(Record* record, const WChar* text, unsigned long long length) const {
  SetVal(record, length > 0 && IsTrueUnit(text[0]));
}

bool Field_Bool::GetNull(const RecordData* record) const {
  return (RecordBytes(record)[offset_] & 2) != 0;
}

void Field_Bool::SetNull(Record* record) const {
  record->GetWritableRecord()[offset_] = 2;
}

}  // namespace KBT
