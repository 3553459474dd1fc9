/*
 * Supplies what field classes share: the mapping between types and their names, default value
 * access, conversion messages and the filling of result buffers. The default numeric and Bool
 * getters go through the derived class's GetAsInt32, and SetFromBool through its SetFromInt32,
 * while the blob accessors throw until a class overrides them. Reporting works on const fields
 * because the engine pointer and message count are mutable; once the limit is reached the field
 * lets go of its engine and later reports do nothing.
 */
#include "recordlib/field_base.h"

#include <cstring>

#include "recordlib/error.h"
#include "recordlib/latin1.h"
#include "recordlib/message.h"

namespace KBT {

namespace {

// Indexed by the E_FieldType value, so the order here must follow the enum.
const char* const kTypeNames[18] = {"Unknown",  "Bool",         "Byte",      "Int16",  "Int32",
                                    "Int64",    "FixedDecimal", "Float",     "Double", "String",
                                    "WString",  "V_String",     "V_WString", "Date",   "Time",
                                    "DateTime", "Blob",         "SpatialObj"};

// Changes ASCII letters only, so the result does not depend on the locale.
WChar UpperAscii(WChar c) {
  return (c >= 'a' && c <= 'z') ? static_cast<WChar>(c - 32) : c;
}

// Being noreturn lets the blob getters end with this call and return no value.
[[noreturn]] void ThrowNotSupported(const char* templ, E_FieldType type) {
  throw Error(MSG_NoXL(templ, GetNameFromFieldType(type).c_str()));
}

}  // namespace

// The table is built on the first call and then kept, so the returned reference stays usable after
// the call.
const Tstr<WChar>& GetNameFromFieldType(E_FieldType type) {
  static const Tstr<WChar>* names = [] {
    static Tstr<WChar> table[18];
    for (int i = 0; i < 18; ++i) table[i] = Tstr<WChar>(kTypeNames[i]);
    return table;
  }();
  return names[type <= E_FT_SpatialObj ? type : 0];
}

E_FieldType GetFieldTypeFromName(const WChar* name) {
  // Positions past the end of the name read as NUL.
  WChar c[5] = {0, 0, 0, 0, 0};
  // Five characters are enough, since the furthest position tested below is c[4].
  size_t n = WLenBounded(name, 5);
  for (size_t i = 0; i < n; ++i) c[i] = UpperAscii(name[i]);
  switch (c[0]) {
    case 'B':
      // Only the tested letters count: a name with B that continues with neither O nor L is taken
      // as Byte.
      return c[1] == 'O' ? E_FT_Bool : c[1] == 'L' ? E_FT_Blob : E_FT_Byte;
    case 'D':
      if (c[1] == 'O') return E_FT_Double;
      // "Date" ends before c[4], while "DateTime" has a T there.
      return c[4] == 0 ? E_FT_Date : E_FT_DateTime;
    case 'F':
      return c[1] == 'I' ? E_FT_FixedDecimal : E_FT_Float;
    case 'I':
      // The digit after "Int" decides: 1 gives Int16, 3 gives Int32, anything else Int64.
      return c[3] == '1' ? E_FT_Int16 : c[3] == '3' ? E_FT_Int32 : E_FT_Int64;
    case 'S':
      return c[1] == 'T' ? E_FT_String : E_FT_SpatialObj;
    case 'T':
      return E_FT_Time;
    case 'V':
      // c[2] follows the underscore: S in "V_String", W in "V_WString".
      return c[2] == 'S' ? E_FT_V_String : E_FT_V_WString;
    case 'W':
      return E_FT_WString;
    default:
      return E_FT_Unknown;
  }
}

int GetMinimumStringSize(E_FieldType type, int defaultSize) {
  switch (type) {
    case E_FT_Bool:
      return 5;
    case E_FT_Byte:
      return 3;
    case E_FT_Int16:
      return 6;
    case E_FT_Int32:
      return 10;
    case E_FT_Int64:
      return 20;
    case E_FT_Float:
      return 13;
    case E_FT_Double:
      return 23;
    case E_FT_Date:
      return 10;
    case E_FT_Time:
      return 8;
    case E_FT_DateTime:
      return 19;
    // Types with no fixed text width, such as the strings and FixedDecimal, take the caller's
    // default.
    default:
      return defaultSize;
  }
}

void ThrowFieldTooBig(long long totalBytes, const Tstr<WChar>& fieldName) {
  // The numbers are held in locals so that their c_str() pointers last until the message is built.
  Tstr<WChar> limit(static_cast<long long>(kMaxRecordBytes));
  Tstr<WChar> total(totalBytes);
  throw Error(MSG_NoXL(
      "Record too big:  Records are limited to @1 bytes. Trying to make a record with @2 bytes, "
      "when adding field named '@3'",
      limit.c_str(), total.c_str(), fieldName.c_str()));
}

FieldBase::FieldBase(WStringNoCase name, E_FieldType type, long long rawSize, bool isVarData,
                     int size, int scale)
    : FieldSchema(std::move(name), type, size, scale),
      rawSize_(static_cast<int32_t>(rawSize)),
      isVarData_(isVarData) {
  // Tests the 64-bit argument, not the already narrowed rawSize_, and uses name_ because name has
  // been moved from.
  if (rawSize < 0 || rawSize > kMaxRecordBytes) ThrowFieldTooBig(rawSize, name_);
}

BoolVal FieldBase::GetAsBool(const RecordData* record) const {
  Int32Val v = GetAsInt32(record);
  if (v.isNull) return {true, false};
  return {false, v.value != 0};
}

// Widens an Int32 result, so a class whose values can exceed 32 bits has to override this.
Int64Val FieldBase::GetAsInt64(const RecordData* record) const {
  Int32Val v = GetAsInt32(record);
  if (v.isNull) return {true, 0};
  return {false, v.value};
}

// Fractions and values outside Int32 cannot come through this path; types that hold them need
// their own override.
DoubleVal FieldBase::GetAsDouble(const RecordData* record) const {
  Int32Val v = GetAsInt32(record);
  if (v.isNull) return {true, 0.0};
  return {false, static_cast<double>(v.value)};
}

BlobVal FieldBase::GetAsBlob(const RecordData*) const {
  ThrowNotSupported("SetFromBlob: Field type @1 doesn't support Blobs.", type_);
}

BlobVal FieldBase::GetAsSpatialBlob(const RecordData*) const {
  ThrowNotSupported("GetAsSpatialBlob: Field type @1 doesn't support Spatial Objects.", type_);
}

void FieldBase::SetFromBool(Record* record, bool value) const {
  SetFromInt32(record, value ? 1 : 0);
}

void FieldBase::SetFromBlob(Record*, const TBlobVal<void>&) const {
  ThrowNotSupported("SetFromBlob: Field type @1 doesn't support Blobs.", type_);
}

void FieldBase::SetFromSpatialBlob(Record*, const TBlobVal<void>&) const {
  ThrowNotSupported("SetFromSpatialBlob: Field type @1 doesn't support Spatial Objects.", type_);
}

// Measures the text up to its NUL and hands over to the overload that takes a length.
void FieldBase::SetFromString(Record* record, const WChar* text) const {
  SetFromString(record, text, static_cast<unsigned long long>(WLen(text)));
}

void FieldBase::ReportFieldConversionError(const WChar* text) const {
  if (!engine_) return;
  GenericEngineBase* engine = engine_;
  engine->OutputMessage(MT_FieldConversionError, MSG_NoXL(u"@1: @2", name_.c_str(), text).c_str());
  ++messageCount_;
  // At the limit or past it: a count may already be past the limit when an
  // engine is attached again, and it must still stop.
  const int32_t limit = engine->ConvErrorLimit;
  // With a limit of 3, the third message is still sent, followed by the limit message; zero or a
  // negative limit never stops the messages.
  if (limit > 0 && messageCount_ >= limit) {
    engine->OutputMessage(
        MT_FieldConversionLimitReached,
        MSG_NoXL(u"@1: Field Conversion Error Limit Reached", name_.c_str()).c_str());
    // Later reports now return at their first test; the count is kept, not reset.
    engine_ = nullptr;
  }
}

void FieldBase::ReportFieldConversionError(const char* templ, const WChar* a1, const WChar* a2,
                                           const WChar* a3) const {
  if (!engine_) return;
  ReportFieldConversionError(MSG_NoXL(templ, a1, a2, a3).c_str());
}

void FieldBase::SetResult(Tstr<char>& out, const char* text, size_t n) {
  if (n == 0) {
    out = static_cast<const char*>(nullptr);
    return;
  }
  // text must not point into out, because Lock may replace or reuse the block that is about to be
  // copied into.
  char* p = out.Lock(static_cast<int64_t>(n));
  std::memcpy(p, text, n);
  out.Unlock(static_cast<int64_t>(n));
}

void FieldBase::SetResult(Tstr<WChar>& out, const WChar* text, size_t n) {
  if (n == 0) {
    out = static_cast<const WChar*>(nullptr);
    return;
  }
  WChar* p = out.Lock(static_cast<int64_t>(n));
  // n counts UTF-16 units, but memcpy takes bytes.
  std::memcpy(p, text, n * sizeof(WChar));
  out.Unlock(static_cast<int64_t>(n));
}

void FieldBase::SetResultAscii(Tstr<WChar>& out, const char* text, size_t n) {
  AssignLatin1(out, text, n);
}

}  // namespace KBT
