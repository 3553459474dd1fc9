// Point: one two-dimensional coordinate pair of a spatial value. Coordinates
// carry no unit or reference system; they are used as they come.
#pragma once

namespace KBT {

template <typename T>
struct PointT {
  T x = 0;
  T y = 0;
};

// Exact comparison: a ring is closed only when its last point repeats its first
// exactly (NaN equals nothing, so a ring with a NaN corner counts as open).
template <typename T>
inline bool operator==(const PointT<T>& a, const PointT<T>& b) {
  return a.x == b.x && a.y == b.y;
}
template <typename T>
inline bool operator!=(const PointT<T>& a, const PointT<T>& b) {
  return !(a == b);
}

using Point = PointT<double>;

}  // namespace KBT
