/*
 * Stores decimal numbers as text with a fixed count of decimals. Integers and strings end up in
 * the narrow SetFromString, except that bools and 32-bit integers go through SetFromDouble, which
 * formats and stores directly. The string path checks the form, rounds or pads the decimals to
 * scale_, and only then compares the length with size_. Input that has a bad form or does not fit
 * leaves the field null and is reported.
 */
#include "recordlib/field_fixed_decimal.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "recordlib/error.h"
#include "recordlib/latin1.h"
#include "recordlib/message.h"

namespace KBT {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// -nnn.nn: optional sign, digits, optionally a full stop and digits; nothing else.
// Returns the position of the full stop (npos without one) through *dot.
bool HasDecimalForm(const std::string& s, size_t* dot) {
  size_t i = 0;
  const size_t n = s.size();
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  const size_t intStart = i;
  while (i < n && IsDigit(s[i])) ++i;
  // A digit is required before the full stop, and the last test requires one after it, so ".5" and
  // "5." both fail. *dot is meaningful only when the result is true.
  if (i == intStart) return false;
  *dot = std::string::npos;
  if (i == n) return true;
  if (s[i] != '.') return false;
  *dot = i++;
  const size_t fracStart = i;
  while (i < n && IsDigit(s[i])) ++i;
  return i != fracStart && i == n;
}

// Adds one to the last digit of s, carrying to the left over nines and the
// full stop: half away from zero on the written digits.
void RoundUpLastDigit(std::string& s) {
  // Works from the right: "2.39" becomes "2.40" and stops at the first digit that is not a nine.
  for (size_t k = s.size(); k-- > 0;) {
    char c = s[k];
    if (c == '.') continue;
    if (c == '9') {
      s[k] = '0';
      continue;
    }
    if (IsDigit(c)) {
      ++s[k];
      return;
    }
    // All digits were nines and are now zeros, so the new leading 1 goes behind the sign: "-9.9"
    // becomes "-10.0".
    if (c == '-') {
      s.insert(k + 1, 1, '1');
      return;
    }
    // The 1 takes the place of the plus sign, so the length does not grow: "+9.9" becomes "10.0".
    if (c == '+') {
      s[k] = '1';
      return;
    }
  }
  // Reached only when an unsigned number was all nines: "9.9" becomes "10.0", one character
  // longer.
  s.insert(0, 1, '1');
}

}  // namespace

// The name is not moved into the base, since the messages below still read it.
Field_FixedDecimal::Field_FixedDecimal(WStringNoCase name, int precision, int scale)
    : Field_FixedDecimal_Base(name, precision, scale, E_FT_FixedDecimal) {
  // The schema keeps the scale in 16 bits and every setter needs it to be 0
  // or more: refuse what would be stored wrapped or negative.
  if (scale < 0) {
    throw Error(MSG_NoXL("Field: \"@1\" has a negative scale (@2).", name.c_str(),
                         Tstr<WChar>(scale).c_str()));
  }
  if (scale > INT16_MAX) {
    throw Error(MSG_NoXL("Field: \"@1\" has too large a scale (@2) for the precision (@3).",
                         name.c_str(), Tstr<WChar>(scale).c_str(), Tstr<WChar>(precision).c_str()));
  }
}

// size_ goes in as the precision. The setters compare it with the whole text, sign and full stop
// included, so a 6.2 field holds "999.99" or "-99.99" at most.
SmartPointerRefObj<FieldBase> Field_FixedDecimal::Copy() const {
  auto* copy = new Field_FixedDecimal(name_, size_, scale_);
  CopySchemaTo(*copy);
  return SmartPointerRefObj<FieldBase>(copy);
}

BoolVal Field_FixedDecimal::GetAsBool(const RecordData* record) const {
  if (GetNull(record)) return BoolVal{true, false};
  AStringVal text = GetAsAString(record);
  if (text.isNull) return BoolVal{true, false};
  // Any digit from 1 to 9 makes the value true, so "-0.00" is false and no number parsing is
  // needed.
  for (uint32_t i = 0; i < text.value.length; ++i) {
    char c = text.value.data[i];
    if (c >= '1' && c <= '9') return BoolVal{false, true};
  }
  return BoolVal{false, false};
}

void Field_FixedDecimal::SetFromBool(Record* record, bool value) const {
  SetFromDouble(record, value ? 1.0 : 0.0);
}

void Field_FixedDecimal::SetFromInt32(Record* record, int value) const {
  SetFromDouble(record, static_cast<double>(value));
}

void Field_FixedDecimal::ReportDoesNotFit(Record* record, const char* text, size_t length) const {
  SetNull(record);
  ReportFieldConversionError("\"@1\" does not fit in Fixed Decimal @2.@3",
                             ConvertToWString(text, length).c_str(), Tstr<WChar>(size_).c_str(),
                             Tstr<WChar>(static_cast<int>(scale_)).c_str());
}

void Field_FixedDecimal::SetFromInt64(Record* record, long long value) const {
  const std::string text = FormatInt(value);
  if (static_cast<long long>(text.size()) > size_) {
    ReportDoesNotFit(record, text.data(), text.size());
    return;
  }
  SetFromString(record, text.data(), text.size());
}

void Field_FixedDecimal::SetFromDouble(Record* record, double value) const {
  // The text is as long as the value needs: no fixed buffer to outgrow.
  const std::string text = FormatFixed(value, scale_);
  // Infinities and NaN are refused even when their text would be short enough.
  if (!std::isfinite(value) || static_cast<long long>(text.size()) > size_) {
    ReportDoesNotFit(record, text.data(), text.size());
    return;
  }
  Store(record, text.data(), text.size());
}

void Field_FixedDecimal::SetFromString(Record* record, const char* text,
                                       unsigned long long length) const {
  if (length == 0 || !text) {
    SetNull(record);
    return;
  }
  std::string s(text, static_cast<size_t>(length));
  // Supplies the zero that HasDecimalForm insists on: ".5" becomes "0.5" and "-.5" becomes "-0.5".
  if (s[0] == '.') {
    s.insert(0, 1, '0');
  } else if (s.size() >= 2 && s[0] == '-' && s[1] == '.') {
    s.insert(1, 1, '0');
  }
  size_t dot = std::string::npos;
  if (!HasDecimalForm(s, &dot)) {
    SetNull(record);
    ReportFieldConversionError(
        "\"@1\" is not a valid FixedDecimal. FixedDecimal values must be of the form: -nnn.nn",
        ConvertToWString(s.data(), s.size()).c_str());
    return;
  }
  const size_t scale = static_cast<size_t>(scale_);
  const size_t decimals = dot == std::string::npos ? 0 : s.size() - dot - 1;
  if (decimals > scale) {
    // This digit must be read before the resize removes it, and it alone decides the rounding.
    // With scale 2, "2.345" gives "2.35" and "2.3449" gives "2.34". At scale 0 the full stop is
    // dropped as well.
    const char firstDropped = s[dot + 1 + scale];
    s.resize(scale == 0 ? dot : dot + 1 + scale);
    if (firstDropped >= '5') RoundUpLastDigit(s);
    if (HasEngine()) {
      Tstr<WChar> quote = length > 64 ? ConvertToWString(text, 64) + u"..."
                                      : ConvertToWString(text, static_cast<size_t>(length));
      ReportFieldConversionError("\"@1\" has too many digits after the decimal and was truncated.",
                                 quote.c_str());
    }
  } else if (decimals < scale) {
    // The form check allows no full stop without digits after it, so zero decimals means there is
    // none yet: with scale 2, "12" becomes "12.00".
    if (decimals == 0) s += '.';
    s.append(scale - decimals, '0');
  }
  // Has to follow rounding and padding, as both can lengthen the text: in a 6.2 field "999.995"
  // rounds to "1000.00", seven characters, and becomes null.
  if (static_cast<long long>(s.size()) > size_) {
    SetNull(record);
    ReportFieldConversionError("\"@1\" was too long to fit in this FixedDecimal",
                               ConvertToWString(s.data(), s.size()).c_str());
    return;
  }
  Store(record, s.data(), s.size());
}

void Field_FixedDecimal::SetFromString(Record* record, const WChar* text,
                                       unsigned long long length) const {
  const int32_t asInt32 = static_cast<int32_t>(static_cast<uint32_t>(length));
  // A length whose low 32 bits are negative as a signed number, such as -1, means the text is
  // measured up to its terminator.
  size_t n = asInt32 < 0 ? WLen(text) : static_cast<size_t>(length);
  if (!text || n == 0) {
    SetNull(record);
    return;
  }
  std::string narrow(n, '\0');
  // A '?' stands for units above 255 and fails the form check, so such text ends as null with a
  // message.
  for (size_t i = 0; i < n; ++i) narrow[i] = text[i] > 255 ? '?' : static_cast<char>(text[i]);
  SetFromString(record, narrow.data(), narrow.size());
}

void Field_FixedDecimal::SetFromBlob(Record*, const TBlobVal<void>&) const {
  throw Error("Internal Error in Field_FixedDecimal::SetFromBlob: Not supported.");
}

}  // namespace KBT
