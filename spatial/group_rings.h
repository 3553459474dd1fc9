// GroupRings: the one rule by which the WKT and GeoJSON writers split a
// polygon's rings into outer rings and their holes.
//
// A ring lies inside another when that other ring contains both its first two
// points (on its boundary counts). A ring inside an odd number of rings is a hole; inside an even
// number (none included) it is an outer ring. A hole belongs to the innermost ring that contains
// it, followed up to an outer ring. Rings that would each be the other's parent (duplicates,
// crossings) are settled by making the first ring of such a cycle an outer ring, so every ring ends
// up written exactly once.
#pragma once

#include <cstdint>
#include <vector>

#include "spatial/polygon.h"

namespace KBT {

struct RingGroups {
  // The working copy, normalised; ring k's points start at first[k].
  Polygon polygon;
  std::vector<uint32_t> first;
  std::vector<uint32_t> counts;
  // For every ring, its outer ring, or -1 for an outer ring.
  std::vector<int32_t> parent;
  // The outer rings in ring order, and for each of them its holes in ring order.
  std::vector<uint32_t> outers;
  std::vector<std::vector<uint32_t>> holes;

  size_t RingCount() const { return counts.size(); }
  // The points of ring k as the writers write them (throws when the ring
  // reaches past the stored points).
  std::vector<Point> RingPoints(uint32_t k) const;
};

// Groups the rings of a copy of `polygon`. Throws "Point is out of range in
// Polyline" for a ring of fewer than two points.
RingGroups GroupRings(const PolygonBase& polygon);

}  // namespace KBT
