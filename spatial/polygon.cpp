/*
 * Builds polygons ring by ring and measures them. operator+= and CloseRing keep points, ring
 * table, count and bounds in step, with open_ring holding the start index of the ring being built
 * and -1 between rings. Containment, area and centroid share one edge walk that derives ring
 * starts from the counts, while GetRing relies on each entry's first index, which NormalizeRegions
 * recomputes.
 */
#include "spatial/polygon.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "spatial/spatial_error.h"

namespace KBT {

template <typename T>
PolygonBaseT<T>& PolygonBaseT<T>::operator+=(const PointT<T>& p) {
  // The array is held to the int32_t maximum because open_ring stores a point index in that type.
  if (count == std::numeric_limits<uint32_t>::max() ||
      points.Size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    ThrowSpatialError("Too many points in one spatial object.");
  std::vector<PointT<T>>& items = points.GetWritable();
  std::vector<RingEntry>& table = rings.GetWritable();
  if (open_ring == -1 || table.empty()) {
    RingEntry entry;
    entry.first = static_cast<uint32_t>(items.size());
    table.push_back(entry);
    open_ring = static_cast<int32_t>(items.size());
  }
  items.push_back(p);
  table.back().count += 1;
  points.MarkShareable();
  rings.MarkShareable();
  count += 1;
  bounds.Extend(p);
  OnChange();
  return *this;
}

template <typename T>
void PolygonBaseT<T>::CloseRing() {
  if (open_ring == -1) return;
  size_t start = static_cast<size_t>(open_ring);
  size_t stored = points.Size();
  size_t n = stored > start ? stored - start : 0;
  if (n > 2) {
    // A ring that already ends on its first point is closed: repeating the point
    // again would grow the ring at every round trip.
    PointT<T> first = points.Items()[start];
    // operator+= still reads its argument after push_back, which may have moved the array, so it
    // gets a copy of the first point.
    if (points.Items()[stored - 1] != first) *this += first;
  } else {
    std::vector<PointT<T>>& items = points.GetWritable();
    if (items.size() > start) items.resize(start);
    points.MarkShareable();
    count = static_cast<uint32_t>(start);
    // The dropped ring's entry goes too, or the rings after it would be read
    // from the wrong points.
    if (rings.Size() > 0 && rings.Items().back().first == start) {
      rings.GetWritable().pop_back();
      rings.MarkShareable();
    }
    // Extend can only grow the bounds, so after dropping points they are rebuilt from the empty
    // rectangle.
    bounds = RectangleBaseT<T>();
    for (const PointT<T>& p : points.Items()) bounds.Extend(p);
    OnChange();
  }
  open_ring = -1;
}

template <typename T>
const PointT<T>& PolygonBaseT<T>::GetPoint(uint32_t i) const {
  const std::vector<PointT<T>>& items = points.Items();
  if (i >= items.size()) ThrowSpatialError("Point is out of range in Polyline");
  return items[i];
}

template <typename T>
PolygonBaseT<T> PolygonBaseT<T>::GetRing(int i) const {
  if (i < 0 || static_cast<size_t>(i) >= rings.Size())
    ThrowSpatialError("Point is out of range in Polyline");
  const RingEntry entry = rings.Items()[static_cast<size_t>(i)];
  // The reservation stops at 1,048,576 points, so a huge count in the table allocates little up
  // front; longer rings still grow as points are added.
  PolygonBaseT<T> ring(static_cast<int>(std::min<uint32_t>(entry.count, 1u << 20)));
  for (uint64_t k = 0; k < entry.count; ++k) {
    uint64_t index = entry.first + k;
    if (index > std::numeric_limits<uint32_t>::max())
      ThrowSpatialError("Point is out of range in Polyline");
    ring += GetPoint(static_cast<uint32_t>(index));
  }
  // A stored ring of one or two points comes back empty here, which makes GetPoint(0) in
  // GroupRings throw.
  ring.CloseRing();
  return ring;
}

template class PolygonBaseT<double>;

void Polygon::NormalizeRegions() {
  if (rings.Size() > 0) {
    std::vector<RingEntry>& table = rings.GetWritable();
    uint64_t first = 0;
    for (RingEntry& entry : table) {
      // Counts 4, 5, 3 give first indexes 0, 4, 9. The 64-bit sum is capped, as a wrapped one
      // would point at an earlier ring.
      entry.first = static_cast<uint32_t>(std::min<uint64_t>(first, UINT32_MAX));
      first += entry.count;
    }
    rings.MarkShareable();
  }
  bounds = RectangleBase();
  for (const Point& p : points.Items()) bounds.Extend(p);
  normalized = 1;
}

namespace {

// Calls visit(a, b) for every edge of every ring (the last point joined back to
// the first), taking ring k's points from the sum of the counts before it.
template <typename Visit>
void ForEachEdge(const PolygonBase& polygon, Visit visit) {
  const std::vector<Point>& items = polygon.points.Items();
  uint64_t first = 0;
  for (const RingEntry& entry : polygon.rings.Items()) {
    uint64_t end = first + entry.count;
    // A ring reaching past the stored points ends the walk, so it and the rings after it add no
    // edges.
    if (end > items.size()) break;
    for (uint64_t k = first; k < end; ++k) {
      const Point& a = items[k];
      // For a ring already closed, this last edge has zero length and adds nothing to the area.
      const Point& b = items[k + 1 < end ? k + 1 : first];
      visit(a, b);
    }
    first = end;
  }
}

// A zero cross product puts p on the line through a and b, without tolerance; the range test then
// limits it to the segment. From (0,0) to (4,2), both (2,1) and (6,3) give zero, but only (2,1)
// lies between the ends.
bool OnSegment(const Point& p, const Point& a, const Point& b) {
  double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
  if (cross != 0) return false;
  return std::fmin(a.x, b.x) <= p.x && p.x <= std::fmax(a.x, b.x) && std::fmin(a.y, b.y) <= p.y &&
         p.y <= std::fmax(a.y, b.y);
}

}  // namespace

bool Polygon::Contains(const Point& p) const {
  bool inside = false;
  bool boundary = false;
  ForEachEdge(*this, [&](const Point& a, const Point& b) {
    if (boundary) return;
    if (OnSegment(p, a, b)) {
      boundary = true;
      return;
    }
    // A corner level with p counts as not above it, so a ray through a corner is not counted
    // twice. Level edges never pass, which keeps the divisor below from being zero.
    if ((a.y > p.y) != (b.y > p.y)) {
      double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (p.x < x) inside = !inside;
    }
  });
  return inside || boundary;
}

// Sums signed cross products: the square (0,0), (2,0), (2,2), (0,2) gives 0 + 4 + 4 + 0 = 8, so
// area 4, or -4 in reverse order. The absolute value is taken after the sum, so rings of opposite
// direction subtract.
double Polygon::GetArea(bool absolute) const {
  double twice = 0;
  ForEachEdge(*this, [&](const Point& a, const Point& b) { twice += a.x * b.y - b.x * a.y; });
  double area = twice / 2;
  return absolute ? std::fabs(area) : area;
}

Point Polygon::GetCentroid() const {
  double twice = 0, cx = 0, cy = 0;
  ForEachEdge(*this, [&](const Point& a, const Point& b) {
    double cross = a.x * b.y - b.x * a.y;
    twice += cross;
    cx += (a.x + b.x) * cross;
    cy += (a.y + b.y) * cross;
  });
  Point c;
  // For that square cx is 24 and twice is 8, giving x = 24 / 24 = 1. The sign of the orientation
  // cancels out.
  if (twice != 0) {
    c.x = cx / (3 * twice);
    c.y = cy / (3 * twice);
    return c;
  }
  // No area: the mean of the points.
  const std::vector<Point>& items = points.Items();
  // An empty polygon yields (0,0) instead of dividing by zero.
  if (items.empty()) return c;
  for (const Point& p : items) {
    c.x += p.x;
    c.y += p.y;
  }
  c.x /= static_cast<double>(items.size());
  c.y /= static_cast<double>(items.size());
  return c;
}

bool Rectangle::IsEmpty() const {
  return bounds.IsEmptyBounds();
}

bool Rectangle::Contains(const Point& p) const {
  return !IsEmpty() && bounds.x_min <= p.x && p.x <= bounds.x_max && bounds.y_min <= p.y &&
         p.y <= bounds.y_max;
}

PolygonBase Rectangle::GetPolygon() const {
  // Room for four corners and the repeated first one.
  PolygonBase result(5);
  if (IsEmpty()) return result;
  result += Point{bounds.x_min, bounds.y_min};
  result += Point{bounds.x_max, bounds.y_min};
  result += Point{bounds.x_max, bounds.y_max};
  result += Point{bounds.x_min, bounds.y_max};
  result.CloseRing();
  return result;
}

double Rectangle::GetArea(bool) const {
  // Without this test the default empty bounds would give -2 * 2 = -4.
  if (IsEmpty()) return 0;
  return (bounds.x_max - bounds.x_min) * (bounds.y_max - bounds.y_min);
}

Point Rectangle::GetCentroid() const {
  if (IsEmpty()) return Point{};
  return Point{(bounds.x_min + bounds.x_max) / 2, (bounds.y_min + bounds.y_max) / 2};
}

}  // namespace KBT
