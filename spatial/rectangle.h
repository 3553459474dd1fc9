// Rectangles and the abstract container of area-bearing spatial values.
#pragma once

#include "spatial/point.h"

namespace KBT {

template <typename T>
class PolygonBaseT;

// Four bounds. A rectangle whose x_min exceeds its x_max is empty; every new
// rectangle starts as the empty one (1, -1, -1, 1 in member order).
template <typename T>
struct RectangleBaseT {
  T x_min = 1;
  T x_max = -1;
  T y_min = -1;
  T y_max = 1;

  bool IsEmptyBounds() const { return !(x_min <= x_max); }
  // Grows the bounds to take in p (an empty rectangle becomes p alone).
  void Extend(const PointT<T>& p) {
    if (IsEmptyBounds()) {
      x_min = x_max = p.x;
      y_min = y_max = p.y;
      return;
    }
    if (p.x < x_min) x_min = p.x;
    if (p.x > x_max) x_max = p.x;
    if (p.y < y_min) y_min = p.y;
    if (p.y > y_max) y_max = p.y;
  }
};
using RectangleBase = RectangleBaseT<double>;

// Operations every area-bearing value offers.
template <typename T>
class MapContainerBaseT {
 public:
  virtual ~MapContainerBaseT() = default;
  virtual bool IsEmpty() const = 0;
  // True when p lies inside the area or on its boundary.
  virtual bool Contains(const PointT<T>& p) const = 0;
  virtual RectangleBaseT<T> GetBoundingRectangle() const = 0;
  virtual PolygonBaseT<T> GetPolygon() const = 0;
  // The enclosed area; `absolute` false keeps the sign of the ring orientation
  // (counter-clockwise positive).
  virtual double GetArea(bool absolute) const = 0;
  virtual PointT<T> GetCentroid() const = 0;
};
using MapContainerBase = MapContainerBaseT<double>;

class Rectangle : public MapContainerBase {
 public:
  bool IsEmpty() const override;
  bool Contains(const Point& p) const override;
  RectangleBase GetBoundingRectangle() const override { return bounds; }
  PolygonBaseT<double> GetPolygon() const override;
  double GetArea(bool absolute) const override;
  Point GetCentroid() const override;

  RectangleBase bounds;
};

}  // namespace KBT
