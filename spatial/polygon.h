// Polygons: any number of rings held in one point array, ring after ring,
// with a ring table that says how many points each ring has.
//
// A ring is built by adding points with operator+= (the first point after a
// closed ring opens a new ring and its table entry) and ended with CloseRing.
// Ring k begins right after the last point of ring k - 1, so its first point is
// also the sum of the counts of the rings before it. Holes and outer rings are
// not told apart here; GroupRings (group_rings.h) does that for the writers.
#pragma once

#include <cstdint>
#include <vector>

#include "spatial/lines.h"
#include "spatial/point.h"
#include "spatial/rectangle.h"
#include "spatial/shared_array.h"

namespace KBT {

// One ring of the ring table (40 bytes): points in the ring, index of its first
// point, and 32 bytes the library keeps for itself (zero).
struct RingEntry {
  uint32_t count = 0;
  uint32_t first = 0;
  uint8_t reserved[32] = {};
};
using SharedRings = SharedArray<RingEntry>;

template <typename T>
class PolygonBaseT {
 public:
  explicit PolygonBaseT(int reserve = 0) : points(reserve > 0 ? static_cast<size_t>(reserve) : 0) {}
  // The open ring is not copied: a copy starts with no ring being built.
  PolygonBaseT(const PolygonBaseT& other)
      : points(other.points),
        count(other.count),
        normalized(other.normalized),
        open_ring(-1),
        rings(other.rings),
        bounds(other.bounds) {}
  PolygonBaseT& operator=(const PolygonBaseT& other) {
    points = other.points;
    count = other.count;
    normalized = other.normalized;
    open_ring = other.open_ring;
    rings = other.rings;
    bounds = other.bounds;
    return *this;
  }
  virtual ~PolygonBaseT() = default;

  // Appends p to the ring being built, opening a ring at p when none is open.
  PolygonBaseT& operator+=(const PointT<T>& p);
  // Ends the ring being built. A ring of three points or more is closed by
  // repeating its first point, unless its last point already is the first; a
  // ring of two points or fewer is dropped with its table entry.
  void CloseRing();
  // Ring i as a polygon of its own (closed).
  PolygonBaseT GetRing(int i) const;
  // Point i of the array; throws "Point is out of range in Polyline" past its end.
  const PointT<T>& GetPoint(uint32_t i) const;
  uint32_t RingCount() const { return static_cast<uint32_t>(rings.Size()); }

  SharedArray<PointT<T>> points;
  uint32_t count = 0;
  uint8_t normalized = 0;
  int32_t open_ring = -1;
  SharedRings rings;
  RectangleBaseT<T> bounds;

 protected:
  // Called after every change of the points.
  virtual void OnChange() {}
};
using PolygonBase = PolygonBaseT<double>;

class Polygon : public PolygonBase, public MapContainerBase {
 public:
  Polygon() : PolygonBase(0) {}
  // The base part is copied; the library's own members start afresh.
  explicit Polygon(const PolygonBase& base) : PolygonBase(base) {}
  Polygon(const Polygon& other) : PolygonBase(other), MapContainerBase() {}
  Polygon& operator=(const Polygon& other) {
    PolygonBase::operator=(other);
    cached_area_ = other.cached_area_;
    regions_ = other.regions_;
    ring_regions_ = other.ring_regions_;
    area_valid_ = other.area_valid_;
    return *this;
  }

  // Makes every ring entry's first index agree with the sum of the counts before
  // it and the bounds with the points, and sets the normalized flag. The rings,
  // their number and their points are left as they are.
  void NormalizeRegions();

  bool IsEmpty() const override { return count == 0; }
  // Even-odd rule over all rings; a point on any ring's boundary counts as inside
  // (a hole may touch its outer ring at a corner and still be its hole).
  bool Contains(const Point& p) const override;
  RectangleBase GetBoundingRectangle() const override { return bounds; }
  PolygonBase GetPolygon() const override { return PolygonBase(*this); }
  double GetArea(bool absolute) const override;
  Point GetCentroid() const override;

 protected:
  void OnChange() override { area_valid_ = 0; }

  // The library's own members: cached area, region lists (rings per region and
  // region per ring), and whether the cached area is valid.
  double cached_area_ = 0;
  std::vector<std::vector<int32_t>> regions_;
  std::vector<int32_t> ring_regions_;
  uint8_t area_valid_ = 0;
};

extern template class PolygonBaseT<double>;

}  // namespace KBT
