/*
 * Wraps GeoJsonUtil in C functions that let no exception out: a failure becomes "None", a null
 * blob or false. Each call to parse builds its own converter, so calls share no state here.
 */
#include "spatial/geojson_exports.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>

#include "spatial/geojson_util.h"

namespace {

char* CopyToHeap(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

extern "C" {

const char* ConvertToGeoJSON(const void* blob, int length) {
  json_object* object = nullptr;
  if (blob && length >= 0) {
    try {
      object = KBT::GeoJsonUtil::WriteGeometry(blob, static_cast<unsigned>(length));
    } catch (...) {
      object = nullptr;
    }
  }
  if (!object) return CopyToHeap("None");
  const char* text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_SPACED);
  char* copy = CopyToHeap(text ? text : "None");
  // The text belongs to the object, so it has to be copied before this release.
  json_object_put(object);
  return copy;
}

void ConvertFromGeoJSON(const char* json, void** blob, unsigned* length) {
  if (blob) *blob = nullptr;
  if (length) *length = 0;
  if (!blob || !length || !json) return;
  try {
    KBT::GeoJsonUtil util;
    util.Parse(json);
    // NextBlob leaves this null for an empty GeometryCollection, and the caller then gets null and
    // 0.
    void* out = nullptr;
    unsigned n = 0;
    util.NextBlob(&out, &n);
    *blob = out;
    *length = n;
  } catch (...) {
    *blob = nullptr;
    *length = 0;
  }
}

bool TestIsGeoJSON(const char* json) {
  if (!json) return false;
  try {
    KBT::GeoJsonUtil util;
    util.Parse(json);
    // Parse has looked at the root's type but not at its coordinates, so a Point without
    // coordinates still answers true.
    switch (util.RootType()) {
      case KBT::GeoJsonUtil::kPoint:
      case KBT::GeoJsonUtil::kLineString:
      case KBT::GeoJsonUtil::kMultiLineString:
      case KBT::GeoJsonUtil::kPolygon:
      case KBT::GeoJsonUtil::kMultiPolygon:
        return true;
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}
}
