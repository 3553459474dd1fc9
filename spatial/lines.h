// Lines and point sets of spatial values: Polyline (a line string), MultiPoint
// (a set of points) and PolyPolyline (a multi-line: a list of lines).
//
// `count` is the number of points that belong to the line or set; the writers
// take points 0 to count - 1. The shared array may hold more points than that
// (GetPoint checks against the array, not against count).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "spatial/point.h"
#include "spatial/shared_array.h"

namespace KBT {

using SharedPoints = SharedArray<Point>;

class Polyline {
 public:
  Polyline() = default;
  explicit Polyline(size_t reserve) : points(reserve) {}

  // Point i of the array; throws "Point is out of range in Polyline" past its end.
  const Point& GetPoint(uint32_t i) const;
  // Adds the point at the end of the array and raises count by one.
  void Append(const Point& p, bool unused_flag);

  SharedPoints points;
  uint32_t count = 0;
  uint8_t flag = 0;  // kept for the library, copied with the line
};

class MultiPoint {
 public:
  MultiPoint() = default;
  explicit MultiPoint(size_t reserve) : points(reserve) {}

  // Point i of the array; throws "Point is out of range in MultiPoint" past its end.
  const Point& GetPoint(uint32_t i) const;
  // Adds the point at the end of the array and raises count by one.
  void Append(const Point& p);
  // Makes the array and count agree: points stored past count are dropped, and a
  // count past the stored points comes down to them. Sets the cleaned-up flag.
  void DoCleanUp();

  SharedPoints points;
  uint32_t count = 0;
  uint8_t flag = 0;  // set once DoCleanUp has run
};

// The lines of a multi-line, in order; each line has its own point handle.
class PolyPolyline {
 public:
  size_t Count() const { return lines.size(); }
  // Line i; throws "Line is out of range in PolyPolyline" at or past the end.
  const Polyline& GetLine(size_t i) const;
  void Add(const Polyline& line) { lines.push_back(line); }

  std::vector<Polyline> lines;
};

}  // namespace KBT
