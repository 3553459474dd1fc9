// DataMapObjectValue: one spatial value of one of six kinds, as a "SpatialObj"
// field holds it (as a spatial blob, see spatial_blob.cpp).
//
// The value keeps a member for every kind; `type` says which one is meaningful
// and the others keep whatever they last held. Copying shares point storage
// (see shared_array.h), so passing values by copy is cheap.
#pragma once

#include <cstdint>

#include "rtool/blob_data.h"
#include "spatial/lines.h"
#include "spatial/point.h"
#include "spatial/polygon.h"
#include "spatial/rectangle.h"

namespace KBT {

class DataMapObjectValue {
 public:
  enum Type : int32_t {
    kNone = 0,
    kPoint = 1,
    kLine = 2,
    kMultiLine = 3,
    kRectangle = 4,
    kPolygon = 5,
    kMultiPoint = 6,
  };

  DataMapObjectValue() = default;
  // Copies every member, not only the selected one; the polygon's library
  // members start afresh.
  DataMapObjectValue(const DataMapObjectValue& other) = default;
  // Copies the type and then only the member that it selects.
  DataMapObjectValue& operator=(const DataMapObjectValue& other);

  // Typed access; any other type throws "DataMapObjectValue: Attempt to get wrong type.".
  Point& GetPoint();
  Polyline& GetPolyline();
  PolyPolyline& GetPolyPolyline();
  PolygonBase& GetPolygon();
  MultiPoint& GetMultiPoint();

  // Appends the value as a spatial blob to `out`.
  void GetAsBlob(BlobData& out, bool unused_flag) const;
  // Replaces the type and the selected member with the blob's content. A blob
  // that is not a well-formed spatial blob throws Error and leaves the value as it was.
  void SetFromBlob(const void* blob, unsigned length);

  int32_t type = kNone;
  Point point;
  MultiPoint multipoint;
  Polyline polyline;
  PolyPolyline polypolyline;
  Rectangle rectangle;
  Polygon polygon;
};

}  // namespace KBT
