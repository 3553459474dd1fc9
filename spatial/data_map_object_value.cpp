/*
 * Copies and reads a value through its type tag. Assignment takes over the tag and one matching
 * member, and each getter compares the tag before it returns a reference into the value, so a
 * caller can change the member in place.
 */
#include "spatial/data_map_object_value.h"

#include "spatial/spatial_error.h"

namespace KBT {

namespace {

[[noreturn]] void WrongType() {
  ThrowSpatialError("DataMapObjectValue: Attempt to get wrong type.");
}

}  // namespace

DataMapObjectValue& DataMapObjectValue::operator=(const DataMapObjectValue& other) {
  if (this == &other) return *this;
  type = other.type;
  switch (type) {
    case kPoint:
      point = other.point;
      break;
    case kLine:
      polyline = other.polyline;
      break;
    case kMultiLine:
      polypolyline = other.polypolyline;
      break;
    case kRectangle:
      rectangle.bounds = other.rectangle.bounds;
      break;
    case kPolygon:
      polygon = other.polygon;
      break;
    case kMultiPoint:
      multipoint = other.multipoint;
      break;
    // With kNone the tag alone is copied. The members here keep their old contents, which the
    // getters then refuse to return because the tag no longer matches.
    default:
      break;
  }
  return *this;
}

Point& DataMapObjectValue::GetPoint() {
  if (type != kPoint) WrongType();
  return point;
}

Polyline& DataMapObjectValue::GetPolyline() {
  if (type != kLine) WrongType();
  return polyline;
}

PolyPolyline& DataMapObjectValue::GetPolyPolyline() {
  if (type != kMultiLine) WrongType();
  return polypolyline;
}

PolygonBase& DataMapObjectValue::GetPolygon() {
  if (type != kPolygon) WrongType();
  return polygon;
}

MultiPoint& DataMapObjectValue::GetMultiPoint() {
  if (type != kMultiPoint) WrongType();
  return multipoint;
}

}  // namespace KBT
