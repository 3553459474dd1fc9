/*
 * Turns WKT text into a spatial value. ConvertFromWKT lets KeywordTest choose the geometry and
 * leave the cursor just behind the keyword, then pulls tokens from NextToken until kEnd. NextToken
 * decides from expect_ and depth_ which character may come next. KeywordTest has to run first,
 * because the cursor starts at the keyword itself. Lines, point sets and polygons are gathered in
 * local objects and reach the value only once the whole text has proved well formed.
 */
#include "recordlib/message.h"
#include "recordlib/wide_text.h"
#include "spatial/wkt.h"

namespace KBT {

namespace {

// Only marks where a run of number characters ends; ReadNumber decides whether the run is a
// number.
bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

WktTokenizer::Geometry WktTokenizer::KeywordTest() {
  size_t end = 0;
  while (end < text_.size() && text_[end] != ' ' && text_[end] != '(') ++end;
  // A bare "POINT" ends up here, so ConvertFromWKT gives type kNone and no error.
  if (end >= text_.size()) return kNoGeometry;
  const std::string keyword = text_.substr(0, end);
  // The blank or "(" itself stays unread, as NextToken has to see the bracket to count it.
  pos_ = end;
  struct Name {
    const char* text;
    Geometry code;
  };
  // The multi forms first: they contain the simple names.
  static const Name kNames[] = {
      {"MULTIPOINT", kMultiPointKeyword}, {"MULTILINESTRING", kMultiLineString},
      {"MULTIPOLYGON", kMultiPolygon},    {"POINT", kPointKeyword},
      {"LINESTRING", kLineString},        {"POLYGON", kPolygonKeyword}};
  for (const Name& name : kNames)
    if (keyword.find(name.text) != std::string::npos) return name.code;
  return kNoGeometry;
}

void WktTokenizer::SkipBlanks() {
  while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
}

// Compares the whole remainder, so "EMPTY" followed by even one blank does not match.
bool WktTokenizer::RestIsEmptyWord() const {
  return text_.compare(pos_, std::string::npos, "EMPTY") == 0;
}

// The cursor moves past the run even when the result is false; NextToken then gives kInvalid,
// which ends the reading.
bool WktTokenizer::ReadNumber(double* v) {
  size_t start = pos_;
  while (pos_ < text_.size() && IsNumberChar(text_[pos_])) ++pos_;
  if (pos_ == start) return false;
  const std::string digits = text_.substr(start, pos_ - start);
  const char* end = nullptr;
  *v = ParseDouble(digits.c_str(), &end, nullptr);
  // The whole run must be one number: "1-2", "1.2.3" and a lone "-" are not.
  return end == digits.c_str() + digits.size();
}

// For "(0 0,1 1)" expect_ goes from kBeforeList to kAfterOpen, kAfterItem at the first pair,
// kAfterComma, kAfterItem again and kDone, and the caller receives kOpen, kPair, kPair, kClose,
// kEnd.
WktTokenizer::Token WktTokenizer::NextToken() {
  for (;;) {
    SkipBlanks();
    if (pos_ >= text_.size()) return depth_ == 0 && expect_ != kAfterComma ? kEnd : kInvalid;
    const char c = text_[pos_];
    if (expect_ == kBeforeList) {
      if (c == '(') {
        ++pos_;
        ++depth_;
        expect_ = kAfterOpen;
        return kOpen;
      }
      return RestIsEmptyWord() ? kEmpty : kInvalid;
    }
    if (expect_ == kDone) return kInvalid;
    if (c == '(') {
      if (expect_ != kAfterOpen && expect_ != kAfterComma) return kInvalid;
      ++pos_;
      ++depth_;
      expect_ = kAfterOpen;
      return kOpen;
    }
    if (c == ')') {
      // A list may close right after it opened, so "()" passes, but "(1 2,)" does not.
      if (expect_ != kAfterOpen && expect_ != kAfterItem) return kInvalid;
      ++pos_;
      // Cannot drop below zero: both states admitted above occur only inside an open list.
      --depth_;
      expect_ = depth_ == 0 ? kDone : kAfterItem;
      return kClose;
    }
    if (c == ',') {
      if (expect_ != kAfterItem) return kInvalid;
      ++pos_;
      expect_ = kAfterComma;
      // Commas yield no token; they only change what may follow.
      continue;
    }
    if (!IsNumberChar(c) || (expect_ != kAfterOpen && expect_ != kAfterComma)) return kInvalid;
    double x, y;
    if (!ReadNumber(&x)) return kInvalid;
    // Exactly two numbers, blanks between them, then "," or ")".
    if (pos_ >= text_.size() || text_[pos_] != ' ') return kInvalid;
    SkipBlanks();
    if (!ReadNumber(&y)) return kInvalid;
    SkipBlanks();
    // The delimiter is looked at but left for the next call. In "(1 2 3)" the character found here
    // is "3", so the point is refused.
    if (pos_ >= text_.size() || (text_[pos_] != ',' && text_[pos_] != ')')) return kInvalid;
    x_ = x;
    y_ = y;
    expect_ = kAfterItem;
    return kPair;
  }
}

bool ConvertFromWKT(DataMapObjectValue& value, Tstr<char> text, Tstr<WChar>& error) {
  if (text.IsEmpty()) return false;
  WktTokenizer tokens(text);
  const WktTokenizer::Geometry geometry = tokens.KeywordTest();
  if (geometry == WktTokenizer::kNoGeometry) {
    value.type = DataMapObjectValue::kNone;
    return true;
  }
  // Indexed by Geometry, so the order must follow the enum. Slot 0 is never used, since
  // kNoGeometry has returned already.
  static const char* const kInvalidText[] = {
      nullptr,
      "Invalid WKT for Point",
      "Invalid WKT for Line",
      "Invalid WKT for Polygon",
      "Invalid WKT for MultiPoint",
      "Invalid WKT for MultiLine",
      "Invalid WKT for MultiPolygon",
  };

  Polyline line;
  MultiPoint set;
  PolyPolyline lines;
  // True while the line holds points not yet added to the set of lines.
  bool line_open = false;
  Polygon polygon;
  for (;;) {
    const WktTokenizer::Token token = tokens.NextToken();
    if (token == WktTokenizer::kEnd) break;
    if (token == WktTokenizer::kEmpty) return false;
    if (token == WktTokenizer::kInvalid) {
      error = MSG_NoXL(kInvalidText[geometry]);
      return false;
    }
    // For tokens other than kPair these are the numbers of an earlier pair or zeros, so the cases
    // below use p only with kPair.
    const Point p{tokens.X(), tokens.Y()};
    switch (geometry) {
      case WktTokenizer::kPointKeyword:
        if (token == WktTokenizer::kPair) {
          value.type = DataMapObjectValue::kPoint;
          value.point = p;
        }
        break;
      case WktTokenizer::kLineString:
        if (token == WktTokenizer::kPair) line.Append(p, false);
        break;
      case WktTokenizer::kMultiPointKeyword:
        if (token == WktTokenizer::kPair) set.Append(p);
        break;
      case WktTokenizer::kMultiLineString:
        if (token == WktTokenizer::kOpen) {
          // The same line object serves each part, so points and count are both reset before the
          // next part's first pair.
          line.points.GetWritable().clear();
          line.points.MarkShareable();
          line.count = 0;
          line_open = false;
        } else if (token == WktTokenizer::kPair) {
          line.Append(p, false);
          line_open = true;
        } else if (token == WktTokenizer::kClose && line_open) {
          // In "((0 0,1 1),(2 2,3 3))" the two inner ")" each add a line. The outer ")" finds
          // line_open false and adds nothing.
          lines.Add(line);
          line_open = false;
        }
        break;
      case WktTokenizer::kPolygonKeyword:
      case WktTokenizer::kMultiPolygon:
        // Both keywords fill one polygon ring by ring, and the nesting is not kept. Outer brackets
        // close too, so "(((...)))" calls CloseRing three times, twice without new points.
        if (token == WktTokenizer::kPair)
          polygon += p;
        else if (token == WktTokenizer::kClose)
          polygon.CloseRing();
        break;
      default:
        break;
    }
  }
  // Reached only after kEnd. A point needs no case, as its pair was stored in the loop.
  switch (geometry) {
    case WktTokenizer::kLineString:
      value.type = DataMapObjectValue::kLine;
      value.polyline = line;
      break;
    case WktTokenizer::kMultiPointKeyword:
      value.type = DataMapObjectValue::kMultiPoint;
      value.multipoint = set;
      break;
    case WktTokenizer::kMultiLineString:
      value.type = DataMapObjectValue::kMultiLine;
      value.polypolyline = lines;
      break;
    case WktTokenizer::kPolygonKeyword:
    case WktTokenizer::kMultiPolygon:
      value.type = DataMapObjectValue::kPolygon;
      value.polygon = polygon;
      break;
    default:
      break;
  }
  return true;
}

}  // namespace KBT
