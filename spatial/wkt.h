// Well-known text (WKT) of spatial values, as spatial fields travel to and from R.
//
// The writer produces a compact dialect: upper-case keyword, one blank, the
// coordinates with six decimals ("%.*f"), "," without a blank between points,
// for example "LINESTRING (0.000000 0.000000,1.000000 -1.000000)". The reader
// accepts that dialect with any number of blanks between tokens. It reads two
// coordinates per point, decimal notation only (no exponent, no "+"); numbers are
// read and written the same whatever the process locale.
#pragma once

#include <cstdint>
#include <string>

#include "recordlib/tstr.h"
#include "spatial/data_map_object_value.h"

namespace KBT {

// Replaces `text` with the WKT of the value (the empty text when the value has
// nothing to write: none, a rectangle, a polygon without rings). Throws the
// value's errors ("Point is out of range in Polyline", ...).
void ConvertToWKT(DataMapObjectValue value, Tstr<char>& text);

// Fills `value` (a new value) from `text`. True: the value holds what the text
// describes (type 0 when the text names no known geometry, or names one with no
// coordinates). False: no value; `error` then holds "Invalid WKT for ..." when the
// text was malformed, and is left untouched for "EMPTY" and for the empty text
// (a null field written to R as empty text reads back as null).
bool ConvertFromWKT(DataMapObjectValue& value, Tstr<char> text, Tstr<WChar>& error);

// The reader's cursor over one text.
class WktTokenizer {
 public:
  enum Geometry {
    kNoGeometry = 0,
    kPointKeyword = 1,
    kLineString = 2,
    kPolygonKeyword = 3,
    kMultiPointKeyword = 4,
    kMultiLineString = 5,
    kMultiPolygon = 6,
  };
  enum Token { kOpen = 0, kPair = 1, kClose = 2, kEnd = 3, kEmpty = 4, kInvalid = 5 };

  explicit WktTokenizer(const Tstr<char>& text) : text_(text.c_str(), text.Length()) {}

  // Reads the keyword (up to the first blank or "(") and returns its geometry: the
  // first of MULTIPOINT, MULTILINESTRING, MULTIPOLYGON, POINT, LINESTRING, POLYGON
  // that occurs in it (case-sensitive), or kNoGeometry, also when the text ends
  // inside the keyword.
  Geometry KeywordTest();
  // The next token. A pair leaves its numbers in X() and Y(). kEnd comes only at
  // the end of a complete text; parentheses that do not balance, a point that is
  // not exactly two numbers, a misplaced comma and anything after the last ")"
  // give kInvalid.
  Token NextToken();
  double X() const { return x_; }
  double Y() const { return y_; }

 private:
  enum Expect { kBeforeList, kAfterOpen, kAfterComma, kAfterItem, kDone };

  void SkipBlanks();
  bool RestIsEmptyWord() const;
  bool ReadNumber(double* v);

  std::string text_;
  size_t pos_ = 0;
  size_t depth_ = 0;
  Expect expect_ = kBeforeList;
  double x_ = 0;
  double y_ = 0;
};

}  // namespace KBT
