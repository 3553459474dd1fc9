/*
 * Converts cell text to typed field values and back. SetFieldFromText parses, checks range or size
 * and only then stores; AppendFieldText does the reverse; TextIsOfType tries the parsers without a
 * record to store into. The number parsers accept a text only when it is used up to its last
 * character, so "12a" is refused rather than read as 12.
 */
#include "host/cli/field_text.h"

#include <openssl/evp.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/field_date_time.h"
#include "recordlib/utf8_text.h"
#include "recordlib/wide_text.h"
#include "rtool/blob_data.h"
#include "spatial/data_map_object_value.h"
#include "spatial/wkt.h"

namespace VorlentCli {

namespace {

using KBT::E_FieldType;

// Three spellings of each value are taken; "tRUE" or "1" is refused.
bool ParseBool(std::string_view t, bool& value) {
  if (t == "True" || t == "true" || t == "TRUE") {
    value = true;
    return true;
  }
  if (t == "False" || t == "false" || t == "FALSE") {
    value = false;
    return true;
  }
  return false;
}

bool ParseInt(std::string_view t, long long& value) {
  // std::from_chars takes a minus but no plus, so one plus is dropped here: "+5" reads as 5, while
  // "++5" is refused by the next test.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] == '+' || t[0] == ' ') return false;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // An integer too large for long long sets ec and is refused here, before IntFits is asked.
  return ec == std::errc() && end == t.data() + t.size();
}

// The record library's C locale, so that a number's text reads the same
// whatever the process's locale is.
locale_t TheCLocale() {
  const locale_t c = KBT::CLocale();
  if (!c) throw KBT::Error("Out of memory for the C locale.");
  return c;
}

// The unnamed second parameter only selects the overload, so that ParseNumber can call the parser
// that matches its T.
float ParseInCLocale(const char* text, float) {
  return strtof_l(text, nullptr, TheCLocale());
}

double ParseInCLocale(const char* text, double) {
  TheCLocale();  // the record library parses in it
  return KBT::ParseDouble(text, nullptr, nullptr);
}

// Out of range is kept apart from not a number so that SetFieldFromText can give the right reason.
enum class Number { kNotANumber, kOutOfRange, kValue };

// A decimal number as C writes it (no blanks, no hexadecimal; "inf" and
// "nan" too), rounded to the nearest value of T: a text beyond T's range is
// out of range (it would round to an infinity); one too small for T rounds
// to a denormal or to a zero of its sign, as the C library reads it.
template <typename T>
Number ParseNumber(std::string_view t, T& value) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] == '+' || (t[0] == '-' && t.size() > 1 && t[1] == '+'))
    return Number::kNotANumber;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // Tested before the error code: from_chars moves past the whole number even when it is out of
  // range, so "1e999x" counts as no number, not as one out of range.
  if (end != t.data() + t.size()) return Number::kNotANumber;
  if (ec == std::errc()) return Number::kValue;
  if (ec != std::errc::result_out_of_range) return Number::kNotANumber;
  // Beyond the range or below the smallest denormal: the C library's
  // rounding tells which (an infinity, or a zero), in the C locale.
  T rounded = ParseInCLocale(std::string(t).c_str(), T());
  // For a Float, "1e39" becomes an infinity and is refused, while "1e-50" becomes 0 and is kept. A
  // text that says "inf" does not get this far, as from_chars has already read it without an
  // error.
  if (std::isinf(rounded)) return Number::kOutOfRange;
  value = rounded;
  return Number::kValue;
}

// Int64 needs no test of its own, since ParseInt has already held the value to long long. For a
// Byte, 255 passes and 256 or -1 does not.
bool IntFits(E_FieldType type, long long v) {
  switch (type) {
    case KBT::E_FT_Byte:
      return v >= 0 && v <= 255;
    case KBT::E_FT_Int16:
      return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max();
    case KBT::E_FT_Int32:
      return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    default:
      return true;
  }
}

// -?digits(.digits)? with at most `scale` decimals; the characters are counted by the caller.
bool IsDecimalText(std::string_view t, int scale) {
  // Digits are counted on both sides of the point and one is enough, so ".5" and "5." pass while
  // "-" and "." do not. With a scale of 2, "12.34" passes and "12.345" fails. A leading plus is
  // refused.
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    size_t decimals = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++decimals, ++digits;
    if (decimals > static_cast<size_t>(scale < 0 ? 0 : scale)) return false;
  }
  return digits > 0 && i == t.size();
}

// A DateTime may be written with a T between the date and the time.
std::string DateTimeText(std::string_view t) {
  std::string s(t);
  if (s.size() == 19 && s[10] == 'T') s[10] = ' ';
  return s;
}

bool ParseWkt(std::string_view t, KBT::DataMapObjectValue& value) {
  KBT::Tstr<KBT::WChar> error;
  std::string text(t);
  // A conversion that succeeds but yields no object, type kNone, counts as a failure too.
  return KBT::ConvertFromWKT(value, KBT::Tstr<char>(text.c_str(), text.size()), error) &&
         value.type != KBT::DataMapObjectValue::kNone;
}

// A cheap test ahead of the WKT parser. The kind must be in capitals and followed by a blank or a
// parenthesis, so "POINT (1 2)" passes and "POINTS" or "Point (1 2)" does not. SetFieldFromText
// does not use it and leaves the decision to the parser.
bool LooksLikeWkt(std::string_view t) {
  static const char* const kinds[] = {"POINT",      "LINESTRING",      "POLYGON",
                                      "MULTIPOINT", "MULTILINESTRING", "MULTIPOLYGON"};
  for (const char* k : kinds) {
    size_t n = std::strlen(k);
    if (t.size() > n && t.compare(0, n, k) == 0 && (t[n] == ' ' || t[n] == '(')) return true;
  }
  return false;
}

bool DecodeBase64(std::string_view t, std::vector<unsigned char>& out) {
  if (t.size() % 4 != 0) return false;
  // Four characters give three bytes; the extra byte keeps the buffer from being empty for an
  // empty text.
  out.resize(t.size() / 4 * 3 + 1);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(t.data()),
                          static_cast<int>(t.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as zero bytes, so they are taken off again: "QQ==" decodes to 3
  // bytes, of which 2 are padding and 1 is data.
  size_t pad = 0;
  while (pad < 2 && pad < t.size() && t[t.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return true;
}

// Characters of valid UTF-8 text, or -1 when it is not valid UTF-8.
long long Utf8Length(std::string_view t, bool& latin1) {
  long long chars = 0;
  latin1 = true;
  for (size_t i = 0; i < t.size();) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    // The top bits of the lead byte give the length of the sequence: 0 is one byte, 110 two, 1110
    // three, 11110 four. Anything else, such as a continuation byte in the lead place, gives 0 and
    // ends the check.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > t.size()) return -1;
    // The shift drops the length bits from the lead byte. For C3 A9, n is 2 and the mask 1F, which
    // leaves 3; the loop then shifts that by six and adds 29 hex, giving E9.
    unsigned long cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(t[i + k]);
      if ((d & 0xC0) != 0x80) return -1;
      cp = cp << 6 | (d & 0x3F);
    }
    static const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by n and holds the smallest code point that needs that many bytes, so a
    // longer spelling than necessary is refused: C0 80 decodes to 0, below 80 hex. Surrogates and
    // values past 10FFFF are not characters either.
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    if (cp > 0xFF) latin1 = false;
    chars += cp > 0xFFFF ? 2 : 1;  // UTF-16 units, as the fields count them
    i += n;
  }
  return chars;
}

std::string TypeName(E_FieldType type) {
  return KBT::WideToUtf8(KBT::GetNameFromFieldType(type));
}

}  // namespace

// A type without a case of its own is tested only for valid UTF-8.
bool TextIsOfType(E_FieldType type, std::string_view t) {
  bool b;
  long long i;
  float f;
  double d;
  switch (type) {
    case KBT::E_FT_Bool:
      return ParseBool(t, b);
    case KBT::E_FT_Byte:
    case KBT::E_FT_Int16:
    case KBT::E_FT_Int32:
    case KBT::E_FT_Int64:
      return ParseInt(t, i) && IntFits(type, i);
    case KBT::E_FT_Float:
      return ParseNumber(t, f) == Number::kValue;
    case KBT::E_FT_Double:
      return ParseNumber(t, d) == Number::kValue;
    case KBT::E_FT_Date:
      return KBT::ValidateDate(t.data(), static_cast<int>(t.size()));
    case KBT::E_FT_Time:
      return KBT::ValidateTime(t.data(), static_cast<int>(t.size()));
    case KBT::E_FT_DateTime: {
      std::string s = DateTimeText(t);
      // The length is tested first because ValidateDateTime is told to read 19 characters whatever
      // the text holds.
      return s.size() == 19 && KBT::ValidateDateTime(s.data(), 19);
    }
    case KBT::E_FT_SpatialObj: {
      KBT::DataMapObjectValue v;
      return LooksLikeWkt(t) && ParseWkt(t, v);
    }
    default: {
      bool latin1;
      return Utf8Length(t, latin1) >= 0;
    }
  }
}

bool SetFieldFromText(const KBT::FieldBase& field, KBT::Record* record, std::string_view t,
                      std::string& why) {
  const E_FieldType type = field.GetFieldType();
  // Sets the reason and returns false in one step, so a case can return its result directly. The
  // reason has no subject, as in "is not a number for Double".
  auto refuse = [&](const char* reason) {
    why = std::string(reason) + " " + TypeName(type);
    return false;
  };
  switch (type) {
    case KBT::E_FT_Bool: {
      bool b;
      if (!ParseBool(t, b)) return refuse("is not a");
      field.SetFromBool(record, b);
      return true;
    }
    case KBT::E_FT_Byte:
    case KBT::E_FT_Int16:
    case KBT::E_FT_Int32:
    case KBT::E_FT_Int64: {
      long long v;
      if (!ParseInt(t, v)) return refuse("is not an integer for");
      // For a Byte, "300" is a good integer and gets this reason, while "3x" gets the one above.
      if (!IntFits(type, v)) return refuse("is out of the range of");
      field.SetFromInt64(record, v);
      return true;
    }
    case KBT::E_FT_Float:
    case KBT::E_FT_Double: {
      // A Float is read as a float at once: a double between two floats
      // would round again, to the wrong one or past the largest to infinity.
      double v;
      Number n;
      if (type == KBT::E_FT_Float) {
        float f;
        n = ParseNumber(t, f);
        v = f;
      } else {
        n = ParseNumber(t, v);
      }
      if (n == Number::kNotANumber) return refuse("is not a number for");
      if (n == Number::kOutOfRange) return refuse("is out of the range of");
      field.SetFromDouble(record, v);
      return true;
    }
    case KBT::E_FT_FixedDecimal: {
      // The size counts characters, sign and point included: with size 6 and scale 2, "-12.34"
      // just fits and "-123.45" is one too long.
      if (!IsDecimalText(t, field.GetScale()) || t.size() > static_cast<size_t>(field.GetSize()))
        return refuse("does not fit");
      field.SetFromString(record, t.data(), t.size());
      return !field.GetNull(record->GetRecord());
    }
    case KBT::E_FT_Date:
    case KBT::E_FT_Time:
    case KBT::E_FT_DateTime: {
      if (!TextIsOfType(type, t)) return refuse("is not a");
      // TextIsOfType also accepts the form with a T, so the T has to be replaced again here before
      // the text is stored.
      std::string s = type == KBT::E_FT_DateTime ? DateTimeText(t) : std::string(t);
      field.SetFromString(record, s.data(), s.size());
      return true;
    }
    case KBT::E_FT_SpatialObj: {
      KBT::DataMapObjectValue v;
      if (!ParseWkt(t, v)) return refuse("is not the WKT of a");
      KBT::BlobData blob;
      v.GetAsBlob(blob, false);
      field.SetFromBlob(record, {static_cast<uint32_t>(blob.length), blob.data});
      return true;
    }
    case KBT::E_FT_Blob: {
      std::vector<unsigned char> bytes;
      if (!DecodeBase64(t, bytes)) return refuse("is not the base64 text of a");
      field.SetFromBlob(record, {static_cast<uint32_t>(bytes.size()), bytes.data()});
      return true;
    }
    default: {
      bool latin1;
      long long chars = Utf8Length(t, latin1);
      if (chars < 0) return refuse("is not UTF-8 text for");
      bool narrow = type == KBT::E_FT_String || type == KBT::E_FT_V_String;
      if (narrow && !latin1) return refuse("has characters beyond Latin-1 for");
      // Utf8Length counts in UTF-16 units, so a character beyond FFFF takes two of the field's
      // places. Testing before the store means a text that is too long is refused with a reason
      // instead of reaching the field.
      if (chars > field.GetSize()) {
        why = "is longer than the " + std::to_string(field.GetSize()) + " characters of " +
              TypeName(type);
        return false;
      }
      KBT::Tstr<KBT::WChar> wide = KBT::Utf8ToWide(t.data(), t.size());
      field.SetFromString(record, wide.c_str(), wide.Length());
      return true;
    }
  }
}

bool AppendFieldText(const KBT::FieldBase& field, const KBT::RecordData* record, std::string& out) {
  if (field.GetNull(record)) return false;
  // Large enough for the longest results of to_chars here, 20 characters for an Int64 and 24 for a
  // Double, which is why its error code is not looked at.
  char buf[64];
  switch (field.GetFieldType()) {
    case KBT::E_FT_Bool:
      out += field.GetAsBool(record).value ? "True" : "False";
      return true;
    case KBT::E_FT_Byte:
    case KBT::E_FT_Int16:
    case KBT::E_FT_Int32:
    case KBT::E_FT_Int64: {
      auto r = std::to_chars(buf, buf + sizeof buf, field.GetAsInt64(record).value);
      out.append(buf, r.ptr);
      return true;
    }
    case KBT::E_FT_Float:
    case KBT::E_FT_Double: {
      double v = field.GetAsDouble(record).value;
      // A Float has to go back to float first: 0.1 held as a float and printed as a double would
      // read 0.10000000149011612 instead of 0.1.
      auto r = field.GetFieldType() == KBT::E_FT_Float
                   ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                   : std::to_chars(buf, buf + sizeof buf, v);
      out.append(buf, r.ptr);
      return true;
    }
    case KBT::E_FT_SpatialObj: {
      KBT::BlobVal blob = field.GetAsBlob(record);
      if (blob.isNull) return false;
      KBT::DataMapObjectValue v;
      v.SetFromBlob(blob.value.data, blob.value.length);
      KBT::Tstr<char> wkt;
      KBT::ConvertToWKT(v, wkt);
      out.append(wkt.c_str(), wkt.Length());
      return true;
    }
    case KBT::E_FT_Blob: {
      KBT::BlobVal blob = field.GetAsBlob(record);
      if (blob.isNull) return false;
      // Four characters for each three bytes begun, plus one for the terminating zero that
      // EVP_EncodeBlock writes. Four bytes need 8 + 1; n is then 8, so the zero is not copied to
      // the output.
      std::vector<unsigned char> text((blob.value.length + 2) / 3 * 4 + 1);
      int n = EVP_EncodeBlock(text.data(), static_cast<const unsigned char*>(blob.value.data),
                              static_cast<int>(blob.value.length));
      out.append(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(n));
      return true;
    }
    default: {
      KBT::WStringVal v = field.GetAsWString(record);
      if (v.isNull) return false;
      out += KBT::WideToUtf8(v.value.data, v.value.length);
      return true;
    }
  }
}

}  // namespace VorlentCli
