// Builders of spatial values for the tests.
#pragma once

#include <string>
#include <vector>

#include "recordlib/latin1.h"
#include "spatial/data_map_object_value.h"

namespace KBT {
namespace testing_support {

using Points = std::vector<Point>;

// Only type and point are set; the other members keep their defaults, and readers of the value go
// by type.
inline DataMapObjectValue PointValue(double x, double y) {
  DataMapObjectValue v;
  v.type = DataMapObjectValue::kPoint;
  v.point = Point{x, y};
  return v;
}

// Appends in the given order, so line.count ends equal to the number of points; an empty list
// gives a line with count 0.
inline Polyline LineOf(const Points& points) {
  Polyline line;
  for (const Point& p : points) line.Append(p, false);
  return line;
}

inline DataMapObjectValue LineValue(const Points& points) {
  DataMapObjectValue v;
  v.type = DataMapObjectValue::kLine;
  v.polyline = LineOf(points);
  return v;
}

// Points are appended one at a time, which keeps the multi-point's count in step with its array.
inline DataMapObjectValue MultiPointValue(const Points& points) {
  DataMapObjectValue v;
  v.type = DataMapObjectValue::kMultiPoint;
  for (const Point& p : points) v.multipoint.Append(p);
  return v;
}

// Each inner list becomes a line of its own, so two lists of two points give two lines, not one of
// four points.
inline DataMapObjectValue MultiLineValue(const std::vector<Points>& lines) {
  DataMapObjectValue v;
  v.type = DataMapObjectValue::kMultiLine;
  for (const Points& l : lines) v.polypolyline.Add(LineOf(l));
  return v;
}

// Each ring is added point by point and then closed.
inline Polygon PolygonOf(const std::vector<Points>& rings) {
  Polygon polygon;
  // CloseRing must run before the next ring's first point, or that point would extend the ring
  // still open. It repeats the first point at the end of an open ring, so Square yields 5 stored
  // points, and it drops a ring of one or two points together with its entry. The polygon can
  // therefore hold fewer rings than were passed in.
  for (const Points& ring : rings) {
    for (const Point& p : ring) polygon += p;
    polygon.CloseRing();
  }
  return polygon;
}

inline DataMapObjectValue PolygonValue(const std::vector<Points>& rings) {
  DataMapObjectValue v;
  v.type = DataMapObjectValue::kPolygon;
  v.polygon = PolygonOf(rings);
  return v;
}

// The four numbers go to RectangleBase in the order given, with no check that a minimum lies below
// its maximum.
inline DataMapObjectValue RectangleValue(double a, double b, double c, double d) {
  DataMapObjectValue v;
  v.type = DataMapObjectValue::kRectangle;
  v.rectangle.bounds = RectangleBase{a, b, c, d};
  return v;
}

// An axis-aligned square ring, counter-clockwise, not closed.
inline Points Square(double x, double y, double size) {
  return {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
}

// Lets wide error texts be compared with plain string literals.
inline std::string Narrow(const Tstr<WChar>& text) {
  Tstr<char> narrow = ConvertToAString(text.c_str());
  return std::string(narrow.c_str(), narrow.Length());
}

// Counts include the closing point: a triangle given as three points shows up as 4.
inline std::vector<uint32_t> RingCounts(const PolygonBase& polygon) {
  std::vector<uint32_t> counts;
  for (const RingEntry& e : polygon.rings.Items()) counts.push_back(e.count);
  return counts;
}

}  // namespace testing_support
}  // namespace KBT
