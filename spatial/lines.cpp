/*
 * Grows and reads the point arrays of lines and point sets. An append writes through GetWritable,
 * so an array shared with other values is copied first, and then calls MarkShareable so that later
 * copies may share it again. Append leaves count and array agreeing only if they agreed before;
 * DoCleanUp brings them back together.
 */
#include "spatial/lines.h"

#include <limits>

#include "spatial/spatial_error.h"

namespace KBT {

namespace {

// Raises a point count by one, refusing to wrap the 32-bit count.
uint32_t OneMore(uint32_t count) {
  if (count == std::numeric_limits<uint32_t>::max())
    ThrowSpatialError("Too many points in one spatial object.");
  return count + 1;
}

}  // namespace

const Point& Polyline::GetPoint(uint32_t i) const {
  const std::vector<Point>& items = points.Items();
  if (i >= items.size()) ThrowSpatialError("Point is out of range in Polyline");
  return items[i];
}

void Polyline::Append(const Point& p, bool) {
  // Checked before the array is touched, so a refused append leaves both array and count as they
  // were.
  uint32_t raised = OneMore(count);
  points.GetWritable().push_back(p);
  points.MarkShareable();
  count = raised;
}

const Point& MultiPoint::GetPoint(uint32_t i) const {
  const std::vector<Point>& items = points.Items();
  if (i >= items.size()) ThrowSpatialError("Point is out of range in MultiPoint");
  return items[i];
}

void MultiPoint::Append(const Point& p) {
  uint32_t raised = OneMore(count);
  points.GetWritable().push_back(p);
  points.MarkShareable();
  count = raised;
}

void MultiPoint::DoCleanUp() {
  size_t stored = points.Size();
  if (stored > count) {
    points.GetWritable().resize(count);
    points.MarkShareable();
  } else if (stored < count) {
    count = static_cast<uint32_t>(stored);
  }
  flag = 1;
}

const Polyline& PolyPolyline::GetLine(size_t i) const {
  if (i >= lines.size()) ThrowSpatialError("Line is out of range in PolyPolyline");
  return lines[i];
}

}  // namespace KBT
