// Text fields: String, WString, V_String and V_WString, one template.
//
// Value bytes, from the field's offset:
//   String (size n)     n bytes of Latin-1 text, then the null byte (0 present,
//                       1 null). A shorter text is followed by one NUL; the
//                       bytes behind that NUL are not written. A text of exactly
//                       n characters has no NUL inside the width.
//   WString (size n)    the same with n UTF-16 units (2n bytes, little-endian),
//                       then the null byte at 2n.
//   V_String/V_WString  a 4-byte var-data slot (see record.h): the text's
//                       bytes (2 per unit for V_WString), no NUL.
//
// The template also serves as the base of the FixedDecimal field (over the
// narrow fixed store, type 6) and of the date and time fields (over the
// String member): what those classes do not override behaves as the String
// member does.
//
// Narrow text crosses to UTF-16 unit for byte (Latin-1); units above 255
// narrow to '?' with one "could not be fully converted" message.
#pragma once

#include <cstdint>
#include <memory>

#include "recordlib/field_base.h"

namespace KBT {

// A NUL-terminated copy of a value, reused while it is large enough.
template <typename C>
class ValueScratch {
 public:
  // Room for n characters and a NUL.
  C* Ensure(size_t n) {
    if (capacity_ <= n) {
      chars_.reset(new C[n + 1]);
      capacity_ = static_cast<uint32_t>(n + 1);
    }
    return chars_.get();
  }
  C* Get() const { return chars_.get(); }
  uint32_t Capacity() const { return capacity_; }

 private:
  std::unique_ptr<C[]> chars_;
  uint32_t capacity_ = 0;
};

// The fixed-width store: the text in the record's fixed part.
template <typename C>
struct Field_String_GetSet : ValueScratch<C> {
  static void SetVal(const FieldBase* field, Record* record, int offset,
                     unsigned long long maxChars, const C* text, unsigned long long length);
  // The same over text given as bytes (units need no alignment).
  static void SetValBytes(const FieldBase* field, Record* record, int offset,
                          unsigned long long maxChars, const void* text, unsigned long long length);
};

// The variable store: the text in the record's variable data.
template <typename C>
struct Field_V_String_GetSet : ValueScratch<C> {
  static void SetVal(const FieldBase* field, Record* record, int offset,
                     unsigned long long maxChars, const C* text, unsigned long long length);
  static void SetValBytes(const FieldBase* field, Record* record, int offset,
                          unsigned long long maxChars, const void* text, unsigned long long length);
};

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
class T_Field_String : public FieldBase {
 public:
  T_Field_String(WStringNoCase name, int size, int scale, E_FieldType type);

  SmartPointerRefObj<FieldBase> Copy() const override;
  int GetMaxBytes() const override;

  BoolVal GetAsBool(const RecordData* record) const override;
  Int32Val GetAsInt32(const RecordData* record) const override;
  Int64Val GetAsInt64(const RecordData* record) const override;
  DoubleVal GetAsDouble(const RecordData* record) const override;
  AStringVal GetAsAString(const RecordData* record) const override;
  WStringVal GetAsWString(const RecordData* record) const override;
  BlobVal GetAsBlob(const RecordData* record) const override;
  BlobVal GetAsSpatialBlob(const RecordData* record) const override;

  void SetFromInt32(Record* record, int value) const override;
  void SetFromInt64(Record* record, long long value) const override;
  void SetFromDouble(Record* record, double value) const override;
  void SetFromString(Record* record, const char* text, unsigned long long length) const override;
  void SetFromString(Record* record, const WChar* text, unsigned long long length) const override;
  using FieldBase::SetFromString;
  void SetFromBlob(Record* record, const TBlobVal<void>& value) const override;
  void SetFromSpatialBlob(Record* record, const TBlobVal<void>& value) const override;

  bool GetNull(const RecordData* record) const override;
  void SetNull(Record* record) const override;

  // Classifies a text-to-integer outcome and reports it; true means null.
  template <typename P>
  bool CheckNumberConvError(const P* text, unsigned long long length, const P* end, bool int64,
                            bool overflow) const;

 protected:
  // The member's own store of length characters of its type.
  void Store(Record* record, const C* text, unsigned long long length) const {
    GetSet::SetVal(this, record, offset_, static_cast<unsigned long long>(MaxChars()), text,
                   length);
  }
  // size as a character count; a negative size (never built by a layout)
  // means no cap.
  unsigned long long MaxChars() const {
    return size_ < 0 ? ~0ull : static_cast<unsigned long long>(size_);
  }
  // The value where it lies: null flag, byte count and first byte.
  VarDataValue ReadRaw(const RecordData* record) const;
  // The value as NUL-terminated text of the member's type: in place for the
  // String member, else in the value scratch.
  TFieldVal<TBlobVal<C>> ReadTerminated(const RecordData* record) const;
  template <typename I>
  TFieldVal<I> ParseInteger(const RecordData* record, bool int64) const;

  mutable GetSet valueScratch_;
  // Text a setter builds before storing it (converted input, number text).
  mutable Tstr<C> setterScratch_;
};

// Text to double with the conversion messages of text fields: null input or
// empty text give null (silently); nothing converted or NaN give null with
// "@1 is not a valid number."; a partial parse keeps the value and reports.
// A separator other than '.' is read as the decimal point (and '.' then
// stops the number). Reads no further than the given length.
template <typename C>
DoubleVal ConvertStringToDoubleWithConversionErrors(const TFieldVal<TBlobVal<C>>& text,
                                                    const FieldBase* field, char decimalSeparator);

// Narrows UTF-16 to Latin-1 into out; returns true when a unit above 255
// became '?'.
bool NarrowUtf16(Tstr<char>& out, const WChar* text, size_t n);
// Widens Latin-1 into out.
void WidenLatin1(Tstr<WChar>& out, const char* text, size_t n);

using Field_String = T_Field_String<E_FT_String, char, Field_String_GetSet<char>, false>;
using Field_WString = T_Field_String<E_FT_WString, WChar, Field_String_GetSet<WChar>, false>;
using Field_V_String = T_Field_String<E_FT_V_String, char, Field_V_String_GetSet<char>, true>;
using Field_V_WString = T_Field_String<E_FT_V_WString, WChar, Field_V_String_GetSet<WChar>, true>;
// The base of the FixedDecimal field.
using Field_FixedDecimal_Base =
    T_Field_String<E_FT_FixedDecimal, char, Field_String_GetSet<char>, false>;

extern template class T_Field_String<E_FT_FixedDecimal, char, Field_String_GetSet<char>, false>;
extern template class T_Field_String<E_FT_String, char, Field_String_GetSet<char>, false>;
extern template class T_Field_String<E_FT_WString, WChar, Field_String_GetSet<WChar>, false>;
extern template class T_Field_String<E_FT_V_String, char, Field_V_String_GetSet<char>, true>;
extern template class T_Field_String<E_FT_V_WString, WChar, Field_V_String_GetSet<WChar>, true>;

}  // namespace KBT
