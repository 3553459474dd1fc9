// GeoJsonUtil: the converter behind the GeoJSON exports. It parses GeoJSON with
// json-c and builds spatial blobs from it, and writes a spatial blob as a json-c
// object. Member names and type names are matched without regard to case.
#pragma once

#include <cstdint>

#include "spatial/data_map_object_value.h"

struct json_object;

namespace KBT {

class GeoJsonUtil {
 public:
  // The code of a value's "type" member.
  enum Type {
    kNone = 0,
    kPoint = 1,
    kLineString = 2,
    kMultiLineString = 3,
    kPolygon = 4,
    kMultiPoint = 5,
    kMultiPolygon = 6,
    kGeometryCollection = 7,
    kFeature = 8,
    kFeatureCollection = 9,
  };

  GeoJsonUtil() = default;
  GeoJsonUtil(const GeoJsonUtil&) = delete;
  GeoJsonUtil& operator=(const GeoJsonUtil&) = delete;
  ~GeoJsonUtil();

  static Type GeoJsonType(json_object* value);

  // Parses the whole text; throws "GeoJSON parsing Error: @1 at offset @2" and, for
  // a root of no supported type, "GeoJsonUtil: Unsupported geometry type detected.
  // Feature gets NULL geometry assigned.". A null text does nothing.
  void Parse(const char* text);
  Type RootType() const { return root_type_; }
  // The next item as a spatial blob in malloc memory (*length 0 and *out
  // untouched when every item has been produced).
  void NextBlob(void** out, unsigned* length);

  // The json-c object of a spatial blob (the caller releases it with json_object_put).
  static json_object* WriteGeometry(const void* blob, unsigned length);

 private:
  static DataMapObjectValue ReadGeometry(json_object* value);
  static DataMapObjectValue ReadFeature(json_object* value);

  json_object* root_ = nullptr;
  json_object* geometries_ = nullptr;
  int32_t items_ = 1;
  int32_t produced_ = 0;
  Type root_type_ = kNone;
};

}  // namespace KBT
