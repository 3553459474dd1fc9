// Field values as the text of a CSV cell, both ways.
//
// The forms read and written:
//   Bool                 True or False (also true, false, TRUE, FALSE)
//   Byte .. Int64        an optional sign and decimal digits, within the type's range
//   Float, Double        a decimal number as C writes it ("1.5", "-2e-3", "inf"), no
//                        blanks, rounded to the nearest value of the type: a text that
//                        rounds to a finite value is taken (the largest Float's text
//                        "3.4028235e38" as well), one that would round to an infinity
//                        is out of range, one too small rounds to a denormal or zero;
//                        written back as the shortest text that reads back the same
//   FixedDecimal         a decimal number with at most `scale` decimals that fits the size
//   String .. V_WString  any UTF-8 text of at most `size` characters (Latin-1 only
//                        for String and V_String)
//   Date                 YYYY-MM-DD
//   Time                 HH:MM:SS
//   DateTime             YYYY-MM-DD HH:MM:SS (a T in place of the blank is read too)
//   SpatialObj           WKT (POINT, LINESTRING, POLYGON, MULTIPOINT, ...)
//   Blob                 base64
// A null value is an empty unquoted cell. Nothing here depends on the locale.
#pragma once

#include <string>
#include <string_view>

#include "recordlib/field_base.h"

namespace VorlentCli {

// Whether the text reads as a value of the type (sizes are not checked).
bool TextIsOfType(KBT::E_FieldType type, std::string_view text);

// Stores the text as the field's value. False, with the record's value
// unchanged or null, when the text is not a value of the field's type or does
// not fit its size; `why` then says which.
bool SetFieldFromText(const KBT::FieldBase& field, KBT::Record* record, std::string_view text,
                      std::string& why);

// The value's text appended to `out`; false (nothing appended) for a null value.
bool AppendFieldText(const KBT::FieldBase& field, const KBT::RecordData* record, std::string& out);

}  // namespace VorlentCli
