/*
 * Checks date and time text and stores it in fixed-width string fields. Wide input is narrowed and
 * sent to the virtual narrow setter, where Time and DateTime may first reshape the text; the base
 * setter then stores it, reads it back and asks the class's Validate whether it may stay. A
 * failure turns the field null, and a message follows only when an engine is present. Wide stores
 * share the mutable buffer narrowed_, so two threads must not store through one field object at
 * once.
 */
#include "recordlib/field_date_time.h"

#include <cstdint>
#include <cstring>

#include "recordlib/error.h"
#include "recordlib/latin1.h"
#include "recordlib/message.h"

namespace KBT {

namespace {

constexpr int kDateSize = 10;
constexpr int kTimeSize = 8;
constexpr int kDateTimeSize = 19;

template <typename C>
bool IsDigitChar(C c) {
  return c >= '0' && c <= '9';
}

// Both characters must already be known to be digits; any other character would give a meaningless
// number without an error.
template <typename C>
int TwoDigits(const C* p) {
  return (p[0] - '0') * 10 + (p[1] - '0');
}

// Century years need division by 400: 2000 is a leap year, 1900 is not.
bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

}  // namespace

template <typename C>
bool TDateTimeValidate<C>::ValidateDate(const C* text, int length) {
  // The exact length is settled first because the fixed indexes below read up to text[9].
  if (length != kDateSize || !text) return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!IsDigitChar(text[i])) return false;
  }
  if (text[4] != '-' || text[7] != '-') return false;
  // The year is built from two pairs: "2024" gives 20 * 100 + 24.
  const int year = TwoDigits(text) * 100 + TwoDigits(text + 2);
  const int month = TwoDigits(text + 5);
  const int day = TwoDigits(text + 8);
  // The month range must hold before the table lookup below, which uses month - 1 as its index.
  if (year < 1400 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int last = month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
  return day <= last;
}

template <typename C>
bool TDateTimeValidate<C>::ValidateTime(const C* text, int length) {
  if (length != kTimeSize || !text) return false;
  for (int i : {0, 1, 3, 4, 6, 7}) {
    if (!IsDigitChar(text[i])) return false;
  }
  if (text[2] != ':' || text[5] != ':') return false;
  return TwoDigits(text) <= 23 && TwoDigits(text + 3) <= 59 && TwoDigits(text + 6) <= 59;
}

// The template bodies are in this source file, so other sources can link only to the two character
// types instantiated here.
template struct TDateTimeValidate<char>;
template struct TDateTimeValidate<WChar>;

bool ValidateDate(const char* text, int length) {
  return TDateTimeValidate<char>::ValidateDate(text, length);
}

bool ValidateTime(const char* text, int length) {
  return TDateTimeValidate<char>::ValidateTime(text, length);
}

bool ValidateDateTime(const char* text, int length) {
  if (length == kDateSize) return ValidateDate(text, kDateSize);
  if (length != kDateTimeSize) return false;
  // The date check also rejects a null pointer, and it runs before text[10] is read.
  return ValidateDate(text, kDateSize) && text[10] == ' ' && ValidateTime(text + 11, kTimeSize);
}

// ---------------------------------------------------------------------------

Field_DateTime_Base::Field_DateTime_Base(WStringNoCase name, int size, E_FieldType type)
    : Field_String(std::move(name), size, -1, type) {}

void Field_DateTime_Base::SetFromBool(Record*, bool) const {
  throw Error("Date/Time fields do not support Conversion from Bool");
}
void Field_DateTime_Base::SetFromInt32(Record*, int) const {
  throw Error("Date/Time fields do not support Conversion from Int32");
}
void Field_DateTime_Base::SetFromInt64(Record*, long long) const {
  throw Error("Date/Time fields do not support Conversion from Int64");
}
void Field_DateTime_Base::SetFromDouble(Record*, double) const {
  throw Error("Date/Time fields do not support Conversion from Double");
}

void Field_DateTime_Base::SetFromString(Record* record, const char* text,
                                        unsigned long long length) const {
  // Only the low 32 bits of the length count; the result is then capped at the field's width. A
  // Date given "2024-01-15 10:20:30" therefore keeps "2024-01-15" and is valid.
  const unsigned long long given = static_cast<uint32_t>(length);
  const unsigned long long n = given < MaxChars() ? given : MaxChars();
  Store(record, text, n);
  // Validation reads the record back, so it judges the cut text that was stored, not the caller's.
  // SetNull has to come after Store, which writes the field as present.
  if (Validate(GetAsAString(record->GetRecord()))) return;
  SetNull(record);
  if (HasEngine()) {
    // The message quotes the whole input, including characters that were cut before validation.
    ReportFieldConversionError("\"@1\" is not a valid @2",
                               ConvertToWString(text, static_cast<size_t>(length)).c_str(),
                               GetNameFromFieldType(type_).c_str());
  }
}

void Field_DateTime_Base::SetFromString(Record* record, const WChar* text,
                                        unsigned long long length) const {
  const size_t n = static_cast<size_t>(length);
  char* p = nullptr;
  bool replaced = false;
  if (n > 0) {
    p = narrowed_.Lock(static_cast<int64_t>(n));
    for (size_t i = 0; i < n; ++i) {
      // Each wide unit becomes exactly one char, so positions and length stay the same. A '?' that
      // reaches the stored text matches no digit or separator, and validation then makes the field
      // null.
      if (text[i] > 255) {
        p[i] = '?';
        replaced = true;
      } else {
        p[i] = static_cast<char>(text[i]);
      }
    }
    narrowed_.Unlock(static_cast<int64_t>(n));
  }
  if (replaced && HasEngine()) {
    ReportFieldConversionError("\"@1\" could not be fully converted from a WString to a String.",
                               Tstr<WChar>(text, n).c_str());
  }
  // The virtual narrow form, so that Time and DateTime apply their own step.
  SetFromString(record, n > 0 ? p : "", length);
}

// ---------------------------------------------------------------------------

Field_Date::Field_Date(WStringNoCase name)
    : Field_DateTime_Base(std::move(name), kDateSize, E_FT_Date) {}

SmartPointerRefObj<FieldBase> Field_Date::Copy() const {
  auto* copy = new Field_Date(name_);
  CopySchemaTo(*copy);
  return SmartPointerRefObj<FieldBase>(copy);
}

bool Field_Date::Validate(AStringVal text) const {
  return !text.isNull && ValidateDate(text.value.data, static_cast<int>(text.value.length));
}

Field_Time::Field_Time(WStringNoCase name)
    : Field_DateTime_Base(std::move(name), kTimeSize, E_FT_Time) {}

SmartPointerRefObj<FieldBase> Field_Time::Copy() const {
  auto* copy = new Field_Time(name_);
  CopySchemaTo(*copy);
  return SmartPointerRefObj<FieldBase>(copy);
}

void Field_Time::SetFromString(Record* record, const char* text, unsigned long long length) const {
  // Without this step the base would keep the first eight characters, "2024-01-", and fail. Only
  // the date part is checked here; the eight characters from index 11 are validated by the base
  // call.
  if (length == kDateTimeSize && ValidateDate(text, kDateSize)) {
    Field_DateTime_Base::SetFromString(record, text + 11, kTimeSize);
    return;
  }
  Field_DateTime_Base::SetFromString(record, text, length);
}

bool Field_Time::Validate(AStringVal text) const {
  return !text.isNull && ValidateTime(text.value.data, static_cast<int>(text.value.length));
}

Field_DateTime::Field_DateTime(WStringNoCase name)
    : Field_DateTime_Base(std::move(name), kDateTimeSize, E_FT_DateTime) {}

SmartPointerRefObj<FieldBase> Field_DateTime::Copy() const {
  auto* copy = new Field_DateTime(name_);
  CopySchemaTo(*copy);
  return SmartPointerRefObj<FieldBase>(copy);
}

void Field_DateTime::SetFromString(Record* record, const char* text,
                                   unsigned long long length) const {
  // Length alone decides, so a malformed date is completed too and then fails validation; its
  // message quotes the completed text. The buffer has no terminator, hence the explicit length of
  // 19 (10 + 9).
  if (length == kDateSize) {
    char completed[kDateTimeSize];
    std::memcpy(completed, text, kDateSize);
    std::memcpy(completed + kDateSize, " 00:00:00", kDateTimeSize - kDateSize);
    Field_DateTime_Base::SetFromString(record, completed, kDateTimeSize);
    return;
  }
  Field_DateTime_Base::SetFromString(record, text, length);
}

bool Field_DateTime::Validate(AStringVal text) const {
  return !text.isNull && ValidateDateTime(text.value.data, static_cast<int>(text.value.length));
}

}  // namespace KBT
