// Date, Time and DateTime fields: String fields of a fixed width that accept
// only text of one format each, checked on every store.
//
//   Date      YYYY-MM-DD            10 characters, 11 bytes in the fixed part
//   Time      HH:MM:SS               8 characters,  9 bytes
//   DateTime  YYYY-MM-DD HH:MM:SS   19 characters, 20 bytes
//
// The bytes are those of a String field of that size: the characters, then the
// null byte (0 present, 1 null). Text that fails its format leaves the field
// null (the characters stay behind the null byte) with a conversion message.
// Years start at 1400; February has 29 days in leap years of the Gregorian
// rule. Numbers and booleans cannot be stored at all: those setters throw.
#pragma once

#include "recordlib/field_string.h"

namespace KBT {

// The format checks over narrow or wide text of the given length.
template <typename C>
struct TDateTimeValidate {
  // YYYY-MM-DD with year >= 1400, month 1-12 and a day the month has.
  static bool ValidateDate(const C* text, int length);
  // HH:MM:SS with hour <= 23 and minute, second <= 59.
  static bool ValidateTime(const C* text, int length);
};

bool ValidateDate(const char* text, int length);
bool ValidateTime(const char* text, int length);
// A date (length 10), or a date, one blank and a time (length 19).
bool ValidateDateTime(const char* text, int length);

class Field_DateTime_Base : public Field_String {
 public:
  Field_DateTime_Base(WStringNoCase name, int size, E_FieldType type);

  // Storing a number is a caller's error: each throws Error before writing.
  void SetFromBool(Record* record, bool value) const override;
  void SetFromInt32(Record* record, int value) const override;
  void SetFromInt64(Record* record, long long value) const override;
  void SetFromDouble(Record* record, double value) const override;
  // Stores at most size characters (silently cut), then validates: a text that
  // fails becomes null with "\"<text>\" is not a valid <type>".
  void SetFromString(Record* record, const char* text, unsigned long long length) const override;
  // Narrows (units above 255 become '?' with a message), then the narrow form
  // of the object's own class.
  void SetFromString(Record* record, const WChar* text, unsigned long long length) const override;
  using FieldBase::SetFromString;

  // True when the text has the class's format.
  virtual bool Validate(AStringVal text) const = 0;

 protected:
  // Wide input after narrowing.
  mutable Tstr<char> narrowed_;
};

class Field_Date : public Field_DateTime_Base {
 public:
  explicit Field_Date(WStringNoCase name);
  SmartPointerRefObj<FieldBase> Copy() const override;
  bool Validate(AStringVal text) const override;
};

class Field_Time : public Field_DateTime_Base {
 public:
  explicit Field_Time(WStringNoCase name);
  SmartPointerRefObj<FieldBase> Copy() const override;
  // A date-and-time text gives its time part.
  void SetFromString(Record* record, const char* text, unsigned long long length) const override;
  using Field_DateTime_Base::SetFromString;
  bool Validate(AStringVal text) const override;
};

class Field_DateTime : public Field_DateTime_Base {
 public:
  explicit Field_DateTime(WStringNoCase name);
  SmartPointerRefObj<FieldBase> Copy() const override;
  // A date alone is completed with midnight.
  void SetFromString(Record* record, const char* text, unsigned long long length) const override;
  using Field_DateTime_Base::SetFromString;
  bool Validate(AStringVal text) const override;
};

}  // namespace KBT
