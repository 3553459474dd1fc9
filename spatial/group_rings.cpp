#include "spatial/group_rings.h"

#include <cmath>

#include "spatial/spatial_error.h"

namespace KBT {

std::vector<Point> RingGroups::RingPoints(uint32_t k) const {
  std::vector<Point> result;
  result.reserve(counts[k]);
  for (uint64_t i = 0; i < counts[k]; ++i) {
    uint64_t index = first[k] + i;
    if (index > UINT32_MAX) ThrowSpatialError("Point is out of range in Polyline");
    result.push_back(polygon.GetPoint(static_cast<uint32_t>(index)));
  }
  return result;
}

RingGroups GroupRings(const PolygonBase& source) {
  RingGroups groups{Polygon(source), {}, {}, {}, {}, {}};
  Polygon& work = groups.polygon;
  const size_t n = work.rings.Size();
  if (n == 0) return groups;
  if (!work.normalized) work.NormalizeRegions();

  uint64_t first = 0;
  for (const RingEntry& entry : work.rings.Items()) {
    if (first > UINT32_MAX) ThrowSpatialError("Point is out of range in Polyline");
    groups.first.push_back(static_cast<uint32_t>(first));
    groups.counts.push_back(entry.count);
    first += entry.count;
  }

  std::vector<Polygon> alone;
  alone.reserve(n);
  std::vector<double> area(n);
  for (size_t i = 0; i < n; ++i) {
    alone.emplace_back(work.GetRing(static_cast<int>(i)));
    area[i] = alone.back().GetArea(true);
  }

  std::vector<int32_t>& parent = groups.parent;
  parent.assign(n, -1);
  for (size_t i = 0; i < n; ++i) {
    Point p0 = alone[i].GetPoint(0);
    Point p1 = alone[i].GetPoint(1);
    size_t inside = 0;
    int32_t innermost = -1;
    for (size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      if (!alone[j].Contains(p0) || !alone[j].Contains(p1)) continue;
      ++inside;
      // Of the rings that contain ring i, the smallest is the innermost; among
      // equals the last one counts.
      if (innermost == -1 || !(area[j] > area[static_cast<size_t>(innermost)]))
        innermost = static_cast<int32_t>(j);
    }
    if (inside % 2 == 1) parent[i] = innermost;
  }

  // Break parent cycles: walk each ring's chain, marking the rings of the walk;
  // meeting a ring of the same walk again means a cycle, whose first ring (in
  // ring order) becomes an outer ring.
  std::vector<size_t> walk(n, 0);
  for (size_t start = 0; start < n; ++start) {
    if (walk[start] != 0) continue;
    size_t stamp = start + 1;
    size_t k = start;
    while (walk[k] == 0) {
      walk[k] = stamp;
      if (parent[k] == -1) break;
      k = static_cast<size_t>(parent[k]);
    }
    if (walk[k] == stamp && parent[k] != -1) {
      size_t lowest = k;
      for (size_t c = static_cast<size_t>(parent[k]); c != k; c = static_cast<size_t>(parent[c]))
        if (c < lowest) lowest = c;
      parent[lowest] = -1;
    }
  }

  // Every hole belongs to the outer ring at the top of its chain.
  std::vector<int32_t> top(n, -1);
  for (size_t k = 0; k < n; ++k) {
    size_t r = k;
    while (parent[r] != -1) r = static_cast<size_t>(parent[r]);
    top[k] = parent[k] == -1 ? -1 : static_cast<int32_t>(r);
  }
  parent = top;

  std::vector<int32_t> outer_index(n, -1);
  for (size_t k = 0; k < n; ++k) {
    if (parent[k] != -1) continue;
    outer_index[k] = static_cast<int32_t>(groups.outers.size());
    groups.outers.push_back(static_cast<uint32_t>(k));
  }
  groups.holes.resize(groups.outers.size());
  for (size_t k = 0; k < n; ++k) {
    if (parent[k] == -1) continue;
    groups.holes[static_cast<size_t>(outer_index[static_cast<size_t>(parent[k])])].push_back(
        static_cast<uint32_t>(k));
  }
  return groups;
}

}  // namespace KBT
