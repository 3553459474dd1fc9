// The plug-in's exported conversions between spatial blobs and GeoJSON text.
// Memory handed back comes from malloc; the caller releases it with free().
#pragma once

#ifndef VORLENT_EXPORT
#define VORLENT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// The GeoJSON text of a spatial blob, e.g.
// { "type": "Point", "coordinates": [ 1.000000, 2.000000 ] }; "None" when no
// text results (a null blob, a negative length, a blob that is not a valid
// spatial blob). Null only when even "None" cannot be allocated.
VORLENT_EXPORT const char* ConvertToGeoJSON(const void* blob, int length);

// Sets *blob to null and *length to 0, then converts the first geometry of the
// text (the geometry itself, a Feature's geometry or a GeometryCollection's first
// member) to a spatial blob in *blob and its size in *length. Any failure leaves
// null and 0. Null out-pointers are tolerated (nothing is converted).
VORLENT_EXPORT void ConvertFromGeoJSON(const char* json, void** blob, unsigned* length);

// True when the text is JSON whose "type" is Point, LineString, MultiLineString,
// Polygon or MultiPolygon. MultiPoint, collections and features answer false.
VORLENT_EXPORT bool TestIsGeoJSON(const char* json);
}
