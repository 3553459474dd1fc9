/*
 * Stores text in records and reads it back, as narrow or wide characters, in a fixed-width area or
 * a variable-data slot. Reads start at ReadRaw, which finds the bytes and the null state;
 * ReadTerminated adds the terminator that the number parsers need. Stores bring the text to the
 * field's character type and hand it to the GetSet policy, which cuts it to the field's size.
 * Converted results live in buffers of the field object, so a later call on the same field can
 * overwrite them. Failed and lossy conversions are reported only when HasEngine() is true.
 */
#include "recordlib/field_string.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "recordlib/error.h"
#include "recordlib/latin1.h"
#include "recordlib/message.h"
#include "recordlib/number_text.h"

namespace KBT {

namespace {

// Texts in messages: narrow input widened byte by byte, wide input as it is.
Tstr<WChar> QuoteText(const char* text, size_t n) {
  return ConvertToWString(text, n);
}
Tstr<WChar> QuoteText(const WChar* text, size_t n) {
  return Tstr<WChar>(text, n);
}
// n characters of type C given as bytes that need not be aligned.
template <typename C>
Tstr<WChar> QuoteBytes(const void* text, size_t n) {
  // Only the narrow case may cast: wide text can come from a blob at an odd address, so its units
  // are copied as bytes.
  if constexpr (std::is_same_v<C, char>) {
    return QuoteText(static_cast<const char*>(text), n);
  } else {
    Tstr<WChar> out;
    if (n == 0) return out;
    WChar* p = out.Lock(static_cast<int64_t>(n));
    std::memcpy(p, text, n * sizeof(WChar));
    out.Unlock(static_cast<int64_t>(n));
    return out;
  }
}

// Gives -1 for the terminating NUL as for any other non-digit, which is what ends the loop in
// ParseHex.
template <typename P>
int HexDigit(P c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// strtol with base 16 on a text that starts with "0x": "0x" without a hex
// digit converts the "0" alone. Clamps at the top of the 32- or 64-bit range.
template <typename P>
long long ParseHex(const P* s, const P** end, bool* overflow, bool int64) {
  // The caller has already matched "0x" or "0X", so this skips it unchecked; the text must be
  // NUL-terminated. "0xZZ" gives 0 with the end at the x, which the caller then reports as a
  // partial conversion.
  const P* p = s + 2;
  if (HexDigit(*p) < 0) {
    *end = s + 1;
    return 0;
  }
  // Hex digits are never read as a negative number: "0xFFFFFFFF" overflows the 32-bit case instead
  // of giving -1.
  const unsigned long long limit = int64 ? static_cast<unsigned long long>(LLONG_MAX) : INT_MAX;
  unsigned long long acc = 0;
  int d;
  while ((d = HexDigit(*p)) >= 0) {
    if (!*overflow) {
      // Tests before multiplying, so acc cannot pass the limit. With the 32-bit limit, the last
      // digit of "0x7FFFFFFF" finds acc equal to 134217727 and is accepted; in "0x80000000" acc is
      // 134217728 and the overflow is set.
      if (acc > (limit - static_cast<unsigned>(d)) / 16) {
        *overflow = true;
        acc = limit;
      } else {
        acc = acc * 16 + static_cast<unsigned>(d);
      }
    }
    // Digits are still consumed after an overflow, so the end lies behind the whole number.
    ++p;
  }
  *end = p;
  return static_cast<long long>(acc);
}

// Looks at one character only: "10" and "true" are true, while "0.5", "-1", " 1" and "yes" are
// false.
bool FirstUnitIsTrue(unsigned c) {
  return (c >= '1' && c <= '9') || c == 'T' || c == 't';
}

}  // namespace

// Writes one byte per unit, so the result has exactly n characters and callers can reuse their
// length. U+00E9 stays as byte E9, U+20AC becomes '?', and a surrogate pair becomes two of them.
// Returns true when something was replaced.
bool NarrowUtf16(Tstr<char>& out, const WChar* text, size_t n) {
  if (n == 0) {
    out = static_cast<const char*>(nullptr);
    return false;
  }
  bool replaced = false;
  char* p = out.Lock(static_cast<int64_t>(n));
  for (size_t i = 0; i < n; ++i) {
    WChar c = text[i];
    if (c > 255) {
      p[i] = '?';
      replaced = true;
    } else {
      p[i] = static_cast<char>(c);
    }
  }
  out.Unlock(static_cast<int64_t>(n));
  return replaced;
}

void WidenLatin1(Tstr<WChar>& out, const char* text, size_t n) {
  AssignLatin1(out, text, n);
}

// ---- stores ----

template <typename C>
void Field_String_GetSet<C>::SetValBytes(const FieldBase* field, Record* record, int offset,
                                         unsigned long long maxChars, const void* text,
                                         unsigned long long length) {
  // Quoted before anything is written, because the text may lie in the very bytes the store
  // overwrites.
  if (maxChars < length && field->HasEngine())
    field->ReportFieldConversionError("\"@1\" was truncated", QuoteBytes<C>(text, length).c_str());
  uint8_t* b = record->GetWritableRecord() + offset;
  // Marks the field present. For narrow text that fills the whole width, this zero byte also
  // serves as the terminator ReadTerminated relies on.
  b[maxChars * sizeof(C)] = 0;
  // In a String of size 5, "abc" writes three characters and a NUL and leaves the fifth byte as it
  // was. Text of exactly five characters gets no NUL of its own. The moves allow the source to
  // overlap the record.
  if (length < maxChars) {
    if (length) std::memmove(b, text, length * sizeof(C));
    std::memset(b + length * sizeof(C), 0, sizeof(C));
  } else if (maxChars) {
    std::memmove(b, text, maxChars * sizeof(C));
  }
}

template <typename C>
void Field_String_GetSet<C>::SetVal(const FieldBase* field, Record* record, int offset,
                                    unsigned long long maxChars, const C* text,
                                    unsigned long long length) {
  SetValBytes(field, record, offset, maxChars, text, length);
}

template <typename C>
void Field_V_String_GetSet<C>::SetValBytes(const FieldBase* field, Record* record, int offset,
                                           unsigned long long maxChars, const void* text,
                                           unsigned long long length) {
  if (maxChars < length && field->HasEngine()) {
    // For sizes up to 100 the whole text is quoted. Above that, the text is known to be longer
    // than 100 characters, so 97 of them can be read, and with the dots the quote is 100 long.
    if (maxChars <= 100) {
      field->ReportFieldConversionError("\"@1\" was truncated",
                                        QuoteBytes<C>(text, length).c_str());
    } else {
      Tstr<WChar> quote = QuoteBytes<C>(text, 97);
      quote += u"...";
      field->ReportFieldConversionError("\"@1\" was truncated", quote.c_str());
    }
  }
  // The slot is written in bytes, while the limit and the length count characters.
  const unsigned long long n = maxChars < length ? maxChars : length;
  WriteVarDataSlot(record, offset, text, n * sizeof(C));
}

template <typename C>
void Field_V_String_GetSet<C>::SetVal(const FieldBase* field, Record* record, int offset,
                                      unsigned long long maxChars, const C* text,
                                      unsigned long long length) {
  SetValBytes(field, record, offset, maxChars, text, length);
}

// ---- the field ----

namespace {

template <typename C, bool IsVar>
long long RawSizeFor(int size, const WStringNoCase& name) {
  // A variable field keeps just a 4-byte slot in the fixed part, whatever its size.
  if (IsVar) return 4;
  if (size < 0) throw Error(MSG_NoXL("Field: \"@1\" is 0 length.", name.c_str()));
  // One byte is added for the null byte, so a WString of size 10 takes 21 bytes. The product is
  // made in 64 bits, as a large size could overflow an int.
  return static_cast<long long>(size) * static_cast<long long>(sizeof(C)) + 1;
}

}  // namespace

// The name is passed on without a move because RawSizeFor reads it in the same argument list,
// where the order of evaluation is not fixed.
template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
T_Field_String<FT, C, GetSet, IsVar>::T_Field_String(WStringNoCase name, int size, int scale,
                                                     E_FieldType type)
    : FieldBase(name, type, RawSizeFor<C, IsVar>(size, name), IsVar, size, scale) {}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
SmartPointerRefObj<FieldBase> T_Field_String<FT, C, GetSet, IsVar>::Copy() const {
  // Creates this class itself, so a derived class with setters of its own has to override Copy, as
  // Field_FixedDecimal does.
  auto* copy = new T_Field_String(name_, size_, scale_, type_);
  CopySchemaTo(*copy);
  return SmartPointerRefObj<FieldBase>(copy);
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
int T_Field_String<FT, C, GetSet, IsVar>::GetMaxBytes() const {
  // A wide field of 1073741824 characters would need 2^31 bytes, one more than an int holds, and
  // is reported as INT_MAX.
  long long bytes = static_cast<long long>(size_) * static_cast<long long>(sizeof(C));
  return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
}

// The result points at the stored bytes and its length counts bytes, not characters. No terminator
// is promised, so use ReadTerminated where one is needed.
template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
VarDataValue T_Field_String<FT, C, GetSet, IsVar>::ReadRaw(const RecordData* record) const {
  if constexpr (IsVar) {
    return ReadVarDataSlot(record, offset_);
  } else {
    const uint8_t* b = RecordBytes(record) + offset_;
    const size_t n = static_cast<size_t>(size_);
    if (b[n * sizeof(C)] != 0) return {true, 0, nullptr};
    size_t len = 0;
    if constexpr (std::is_same_v<C, char>) {
      // Bounded by the width, because text that fills the field has no NUL inside it.
      len = strnlen(reinterpret_cast<const char*>(b), n);
    } else {
      while (len < n) {
        WChar u;
        // Units are copied out since the field's offset may be odd.
        std::memcpy(&u, b + 2 * len, 2);
        if (u == 0) break;
        ++len;
      }
    }
    return {false, static_cast<uint32_t>(len * sizeof(C)), b};
  }
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
TFieldVal<TBlobVal<C>> T_Field_String<FT, C, GetSet, IsVar>::ReadTerminated(
    const RecordData* record) const {
  // A null field still yields readable, terminated text, so callers may look at the first
  // character without a check.
  static const C empty[1] = {0};
  VarDataValue raw = ReadRaw(record);
  if (raw.isNull) return {true, {0, empty}};
  if constexpr (std::is_same_v<C, char> && !IsVar) {
    // In place: a NUL inside the width or the zero null byte ends the text.
    return {false, {raw.length, reinterpret_cast<const char*>(raw.data)}};
  } else {
    // The division drops an odd last byte: 7 stored bytes give 3 units.
    const size_t units = raw.length / sizeof(C);
    // The copy lives in the field, so the next ReadTerminated that copies, for whatever record,
    // replaces it. A caller that needs two values at once must save the first.
    C* s = valueScratch_.Ensure(units);
    if (units) std::memcpy(s, raw.data, units * sizeof(C));
    s[units] = 0;
    return {false, {static_cast<uint32_t>(units), s}};
  }
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
BoolVal T_Field_String<FT, C, GetSet, IsVar>::GetAsBool(const RecordData* record) const {
  VarDataValue raw = ReadRaw(record);
  if (raw.isNull) return {true, false};
  // Empty text is false but not null, whereas the number getters turn it into null.
  if (raw.length < sizeof(C)) return {false, false};
  unsigned first;
  if constexpr (std::is_same_v<C, char>) {
    first = raw.data[0];
  } else {
    // U+0131 has the low byte 31 hex, the code of '1', and would count as true if only that byte
    // were read.
    WChar u;  // the whole first unit, not only its low byte
    std::memcpy(&u, raw.data, 2);
    first = u;
  }
  return {false, FirstUnitIsTrue(first)};
}

// Returns true when the getter must give null: on overflow, or when no character was used. A
// partial conversion returns false, so the part that parsed is kept along with a message. Empty
// text is null without one.
template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
template <typename P>
bool T_Field_String<FT, C, GetSet, IsVar>::CheckNumberConvError(const P* text,
                                                                unsigned long long length,
                                                                const P* end, bool int64,
                                                                bool overflow) const {
  if (overflow) {
    if (HasEngine())
      ReportFieldConversionError(
          int64 ? "@1 does not fit in an Int64." : "@1 does not fit in an Int32.",
          QuoteText(text, length).c_str());
    return true;
  }
  if (length > 0 && end == text + length) return false;
  // The text must be NUL-terminated and end must point into it, since *end is read to choose the
  // message.
  if (length > 0 && end != text) {
    if (HasEngine())
      ReportFieldConversionError(*end == ','
                                     ? "@1 stopped converting at a comma. It might be invalid."
                                     : "@1 lost information in translation",
                                 QuoteText(text, length).c_str());
    return false;
  }
  if (length > 0 && HasEngine())
    ReportFieldConversionError("@1 is not a number.", QuoteText(text, length).c_str());
  return true;
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
template <typename I>
TFieldVal<I> T_Field_String<FT, C, GetSet, IsVar>::ParseInteger(const RecordData* record,
                                                                bool int64) const {
  TFieldVal<TBlobVal<C>> v = ReadTerminated(record);
  if (v.isNull) return {true, 0};
  const C* text = v.value.data;
  const C* end = text;
  bool overflow = false;
  long long value;
  // The prefix must be at the very start: "-0x10" or " 0x10" goes to the decimal parsers. Reading
  // text[1] is fine because text[0] was not the terminator.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    value = ParseHex(text, &end, &overflow, int64);
  } else if (int64) {
    value = ParseLong64(text, &end, &overflow);
  } else {
    value = ParseLong32(text, &end, &overflow);
  }
  // Comes before the cast to I, so an overflowing value never reaches it.
  if (CheckNumberConvError(text, v.value.length, end, int64, overflow)) return {true, 0};
  return {false, static_cast<I>(value)};
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
Int32Val T_Field_String<FT, C, GetSet, IsVar>::GetAsInt32(const RecordData* record) const {
  return ParseInteger<int>(record, false);
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
Int64Val T_Field_String<FT, C, GetSet, IsVar>::GetAsInt64(const RecordData* record) const {
  return ParseInteger<long long>(record, true);
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
DoubleVal T_Field_String<FT, C, GetSet, IsVar>::GetAsDouble(const RecordData* record) const {
  // With '.' as the separator the text is parsed without swapping any characters.
  return ConvertStringToDoubleWithConversionErrors(ReadTerminated(record), this, '.');
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
AStringVal T_Field_String<FT, C, GetSet, IsVar>::GetAsAString(const RecordData* record) const {
  TFieldVal<TBlobVal<C>> v = ReadTerminated(record);
  if (v.isNull) return {true, {0, ""}};
  if constexpr (std::is_same_v<C, char>) {
    // For a fixed-width field this pointer leads into the record itself, so the text changes when
    // the record does.
    return v;
  } else {
    const size_t n = v.value.length;
    if (NarrowUtf16(narrowResult_, v.value.data, n) && HasEngine())
      ReportFieldConversionError("\"@1\" could not be fully converted from a WString to a String.",
                                 QuoteText(v.value.data, n).c_str());
    // The unit count is also the byte count, because narrowing keeps one character per unit.
    return {false, {static_cast<uint32_t>(n), narrowResult_.c_str()}};
  }
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
WStringVal T_Field_String<FT, C, GetSet, IsVar>::GetAsWString(const RecordData* record) const {
  if constexpr (std::is_same_v<C, char>) {
    // Widening goes by the count, so the raw bytes are enough and no terminated copy is made
    // first.
    VarDataValue raw = ReadRaw(record);
    if (raw.isNull) return {true, {0, u""}};
    WidenLatin1(wideResult_, reinterpret_cast<const char*>(raw.data), raw.length);
    return {false, {raw.length, wideResult_.c_str()}};
  } else {
    return ReadTerminated(record);
  }
}

// Gives stored bytes instead of text, so a NUL does not end it. A String of size 5 holding "abc"
// yields 5 bytes, a V_String with the same text yields 3.
template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
BlobVal T_Field_String<FT, C, GetSet, IsVar>::GetAsBlob(const RecordData* record) const {
  VarDataValue raw = ReadRaw(record);
  if (raw.isNull) return {true, {0, nullptr}};
  if constexpr (IsVar) {
    return {false, {raw.length, raw.data}};
  } else {
    // The whole width, bytes behind the text's NUL included.
    return {false, {static_cast<uint32_t>(static_cast<size_t>(size_) * sizeof(C)), raw.data}};
  }
}

// The result is null for every value; the call below matters only for the message it may send.
template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
BlobVal T_Field_String<FT, C, GetSet, IsVar>::GetAsSpatialBlob(const RecordData* record) const {
  // Wide text is narrowed first, so that its conversion message goes out.
  if constexpr (std::is_same_v<C, WChar>) GetAsAString(record);
  return {true, {0, nullptr}};
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
void T_Field_String<FT, C, GetSet, IsVar>::SetFromInt32(Record* record, int value) const {
  // The qualified name bypasses virtual dispatch, here and in the next two setters. A derived
  // class that overrides only SetFromString would not see numbers, which is why Field_FixedDecimal
  // overrides the number setters as well.
  T_Field_String::SetFromInt64(record, value);
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
void T_Field_String<FT, C, GetSet, IsVar>::SetFromInt64(Record* record, long long value) const {
  char buf[kNumberTextCapacity];
  size_t n = FormatIntText(buf, value);
  T_Field_String::SetFromString(record, buf, n);
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
void T_Field_String<FT, C, GetSet, IsVar>::SetFromDouble(Record* record, double value) const {
  char buf[kNumberTextCapacity];
  size_t n = FormatDoubleText(buf, value);
  T_Field_String::SetFromString(record, buf, n);
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
void T_Field_String<FT, C, GetSet, IsVar>::SetFromString(Record* record, const char* text,
                                                         unsigned long long length) const {
  if constexpr (std::is_same_v<C, char>) {
    Store(record, text, length);
  } else {
    // Setters use a buffer apart from those of the getters, so text that a getter of this field
    // returned stays intact while it is being converted.
    WidenLatin1(setterScratch_, text, length);
    Store(record, setterScratch_.c_str(), length);
  }
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
void T_Field_String<FT, C, GetSet, IsVar>::SetFromString(Record* record, const WChar* text,
                                                         unsigned long long length) const {
  if constexpr (std::is_same_v<C, WChar>) {
    Store(record, text, length);
  } else {
    if (NarrowUtf16(setterScratch_, text, length) && HasEngine())
      ReportFieldConversionError("\"@1\" could not be fully converted from a WString to a String.",
                                 QuoteText(text, length).c_str());
    // The original length still holds, as each unit became one byte.
    Store(record, setterScratch_.c_str(), length);
  }
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
void T_Field_String<FT, C, GetSet, IsVar>::SetFromBlob(Record* record,
                                                       const TBlobVal<void>& value) const {
  // The blob's length is in bytes, so a wide field given 7 bytes stores 3 units and drops the last
  // byte. The byte version of the store is used because the data need not be aligned for C.
  GetSet::SetValBytes(this, record, offset_, MaxChars(), value.data, value.length / sizeof(C));
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
void T_Field_String<FT, C, GetSet, IsVar>::SetFromSpatialBlob(Record* record,
                                                              const TBlobVal<void>&) const {
  SetNull(record);
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
bool T_Field_String<FT, C, GetSet, IsVar>::GetNull(const RecordData* record) const {
  const uint8_t* b = RecordBytes(record) + offset_;
  if constexpr (IsVar) {
    // The slot value 1 is the null mark and must match what SetNull writes below.
    return LoadInt32(b) == 1;
  } else {
    return b[static_cast<size_t>(size_) * sizeof(C)] != 0;
  }
}

template <E_FieldType FT, typename C, typename GetSet, bool IsVar>
void T_Field_String<FT, C, GetSet, IsVar>::SetNull(Record* record) const {
  uint8_t* b = record->GetWritableRecord() + offset_;
  if constexpr (IsVar) {
    StoreInt32(b, 1);
  } else {
    b[static_cast<size_t>(size_) * sizeof(C)] = 1;  // the text bytes stay as they are
  }
}

// ---- text to double ----

template <typename C>
DoubleVal ConvertStringToDoubleWithConversionErrors(const TFieldVal<TBlobVal<C>>& text,
                                                    const FieldBase* field, char decimalSeparator) {
  // Null and empty input both give null without a message.
  if (text.isNull || !text.value.data) return {true, 0.0};
  const size_t n = text.value.length;
  if (n == 0) return {true, 0.0};
  // A NUL-terminated copy of exactly n characters: the parse never reads past
  // the count it was given.
  C small[128];
  std::unique_ptr<C[]> large;
  C* buf = small;
  // One element is kept for the terminator, so 127 characters are the most the stack buffer takes.
  if (n >= sizeof(small) / sizeof(C)) {
    large.reset(new C[n + 1]);
    buf = large.get();
  }
  std::memcpy(buf, text.value.data, n * sizeof(C));
  buf[n] = 0;
  // The two characters trade places, so that a full stop no longer passes as the decimal point.
  // With ',' as the separator "3,14" is parsed as "3.14", while "3.14" becomes "3,14".
  if (decimalSeparator != '.') {
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] == static_cast<C>(decimalSeparator)) {
        buf[i] = '.';
      } else if (buf[i] == '.') {
        buf[i] = static_cast<C>(decimalSeparator);
      }
    }
  }
  const C* end = buf;
  const double value = ParseDouble(buf, &end, nullptr);
  const size_t used = static_cast<size_t>(end - buf);
  // The field is needed only for messages; with a null field the conversion works the same but
  // stays silent.
  const bool report = field && field->HasEngine();
  // A text that parses to NaN is treated like one without a number.
  if (used == 0 || std::isnan(value)) {
    if (report)
      field->ReportFieldConversionError("@1 is not a valid number.",
                                        QuoteText(text.value.data, n).c_str());
    return {true, 0.0};
  }
  if (used != n && report) {
    // The swap changed no positions, so used also indexes the caller's text, and the message goes
    // by what was really written there. As used is below n here, the read stays within the count.
    field->ReportFieldConversionError(text.value.data[used] == ','
                                          ? "@1 stopped converting at a comma. It might be invalid."
                                          : "@1 lost information in translation",
                                      QuoteText(text.value.data, n).c_str());
  }
  return {false, value};
}

// The template is defined in this file, so both character types must be instantiated here for
// callers elsewhere to link.
template DoubleVal ConvertStringToDoubleWithConversionErrors<char>(const AStringVal&,
                                                                   const FieldBase*, char);
template DoubleVal ConvertStringToDoubleWithConversionErrors<WChar>(const WStringVal&,
                                                                    const FieldBase*, char);

template struct Field_String_GetSet<char>;
template struct Field_String_GetSet<WChar>;
template struct Field_V_String_GetSet<char>;
template struct Field_V_String_GetSet<WChar>;

// The last two arguments must agree: IsVar decides how the slot is read, the GetSet policy how it
// is written. A fixed-width policy combined with true would write text over a slot that the
// getters then read as variable data.
template class T_Field_String<E_FT_FixedDecimal, char, Field_String_GetSet<char>, false>;
template class T_Field_String<E_FT_String, char, Field_String_GetSet<char>, false>;
template class T_Field_String<E_FT_WString, WChar, Field_String_GetSet<WChar>, false>;
template class T_Field_String<E_FT_V_String, char, Field_V_String_GetSet<char>, true>;
template class T_Field_String<E_FT_V_WString, WChar, Field_V_String_GetSet<WChar>, true>;

}  // namespace KBT
