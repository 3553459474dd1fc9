/*
 * Checks the conversion between GeoJSON text and spatial blobs in both directions. Most reading
 * tests send text through ConvertFromGeoJSON, decode the blob and compare its WKT, while the tests
 * of error texts call GeoJsonUtil directly, because the export reports a failure only as a null
 * blob. The writing tests build a value, turn it into a blob and compare the text from
 * ConvertToGeoJSON character by character. Blobs and texts that the exports return are released
 * with free, which the helpers do after copying what they need.
 */
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "spatial/geojson_exports.h"
#include "spatial/geojson_util.h"
#include "spatial/tests/spatial_test_support.h"
#include "spatial/wkt.h"

namespace KBT {
namespace {

using namespace testing_support;

// The blob that ConvertFromGeoJSON makes of the text, as WKT ("" for a value of
// type 0), or "NULL" when it gives no blob.
std::string FromGeoJson(const char* json, DataMapObjectValue* out = nullptr) {
  // Both outputs start with values that no failure may leave behind, so a null blob and a length
  // of 0 show that the export has written them.
  void* blob = reinterpret_cast<void*>(1);
  unsigned length = 99;
  ConvertFromGeoJSON(json, &blob, &length);
  // A failure gives no blob at all, whereas a feature without geometry gives a real blob of type
  // 0, whose WKT is empty. The two answers must stay distinct.
  if (!blob) return length == 0 ? "NULL" : "NULL with a length";
  DataMapObjectValue v;
  v.SetFromBlob(blob, length);
  std::free(blob);
  if (out) *out = v;
  Tstr<char> text;
  ConvertToWKT(v, text);
  return std::string(text.c_str(), text.Length());
}

std::string ToGeoJson(const DataMapObjectValue& v) {
  // Passes through the blob form, because the export takes bytes and not a value. The text is
  // copied before it is freed, and a null answer shows up as "(null)" instead of crashing the
  // comparison.
  BlobData b;
  v.GetAsBlob(b, false);
  const char* text = ConvertToGeoJSON(b.data, static_cast<int>(b.length));
  std::string result = text ? text : "(null)";
  std::free(const_cast<char*>(text));
  return result;
}

// The converter's error for the first item of the text, or "(no error)".
std::string ConverterMessage(const char* json) {
  // Both steps can throw: Parse for text that is not well-formed JSON, NextBlob for a geometry it
  // cannot convert. Either message ends up in the same handler.
  try {
    GeoJsonUtil util;
    util.Parse(json);
    void* blob = nullptr;
    unsigned length = 0;
    util.NextBlob(&blob, &length);
    // Reached only when nothing was thrown, and harmless when the blob is null.
    std::free(blob);
  } catch (const Error& e) {
    return Narrow(e.GetMessage());
  }
  return "(no error)";
}

TEST(GeoJsonRead, ConvertsTheFirstGeometryOfEveryKind) {
  struct Case {
    const char* json;
    // The WKT of the result, "" for a feature without geometry, or "NULL" when the text is
    // refused.
    const char* wkt;
  };
  // Names of members and types match in any case, a third coordinate is dropped, and one or four
  // are refused. A bad position refuses the whole geometry, but a bad container does not:
  // "coordinates":5 makes an empty line, and a 5 among the lines of a MultiLineString makes an
  // empty line in its place. A polygon ring of three points is closed with a fourth, and one of
  // two points or one that is no array is left out. Of a collection, the first geometry counts.
  const std::vector<Case> cases = {
      {R"({"type":"Point","coordinates":[1,2]})", "POINT (1.000000 2.000000)"},
      {R"({"TYPE":"point","COORDINATES":[1,2]})", "POINT (1.000000 2.000000)"},
      {R"({"type":"Point","coordinates":[1,2,3]})", "POINT (1.000000 2.000000)"},
      {R"({"type":"Point","coordinates":[1e2,-2.5E-1]})", "POINT (100.000000 -0.250000)"},
      {R"({"coordinates":[3,4],"type":"Point"})", "POINT (3.000000 4.000000)"},
      {R"({"type":"Point","coordinates":[1]})", "NULL"},
      {R"({"type":"Point","coordinates":[1,2,3,4]})", "NULL"},
      {R"({"type":"Point","coordinates":["1",2]})", "NULL"},
      {R"({"type":"Point","coordinates":[1,null]})", "NULL"},
      {R"({"type":"Point","coordinates":5})", "NULL"},
      {R"({"type":"Point"})", "NULL"},
      {R"({"type":"Point","coordinates":null})", "NULL"},
      {R"({"type":"LineString","coordinates":[[0,0],[1,1]]})",
       "LINESTRING (0.000000 0.000000,1.000000 1.000000)"},
      {R"({"type":"LineString","coordinates":5})", "LINESTRING ()"},
      {R"({"type":"LineString","coordinates":[[0,0],5]})", "NULL"},
      {R"({"type":"LineString","coordinates":[[0,0],[1]]})", "NULL"},
      {R"({"type":"MultiPoint","coordinates":[[1,2]]})", "MULTIPOINT (1.000000 2.000000)"},
      {R"({"type":"MultiPoint","coordinates":[[1,2],"x"]})", "NULL"},
      {R"({"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[[2,2],[3,3]]]})",
       "MULTILINESTRING ((0.000000 0.000000,1.000000 1.000000),(2.000000 2.000000,3.000000 "
       "3.000000))"},
      {R"({"type":"MultiLineString","coordinates":[[[0,0],[1,1]],5]})",
       "MULTILINESTRING ((0.000000 0.000000,1.000000 1.000000),())"},
      {R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})",
       "POLYGON ((0.000000 0.000000,1.000000 0.000000,1.000000 1.000000,0.000000 0.000000))"},
      {R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]})",
       "POLYGON ((0.000000 0.000000,1.000000 0.000000,1.000000 1.000000,0.000000 0.000000))"},
      {R"({"type":"Polygon","coordinates":[[[0,0],[1,1]],[[5,5],[6,5],[6,6],[5,5]]]})",
       "POLYGON ((5.000000 5.000000,6.000000 5.000000,6.000000 6.000000,5.000000 5.000000))"},
      {R"({"type":"Polygon","coordinates":[5,[[5,5],[6,5],[6,6]]]})",
       "POLYGON ((5.000000 5.000000,6.000000 5.000000,6.000000 6.000000,5.000000 5.000000))"},
      {R"({"type":"Polygon","coordinates":[[[0,0],[1,0],5]]})", "NULL"},
      {R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]],[[[5,5],[6,5],[6,6],[5,5]]]]})",
       "MULTIPOLYGON (((0.000000 0.000000,1.000000 0.000000,1.000000 1.000000,0.000000 "
       "0.000000)),((5.000000 5.000000,6.000000 5.000000,6.000000 6.000000,5.000000 5.000000)))"},
      {R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],true]]]})", "NULL"},
      {R"({"type":"Feature","geometry":null})", ""},
      {R"({"type":"Feature","properties":{}})", ""},
      {R"({"type":"Feature","geometry":{"type":"MultiPoint","coordinates":[[1,2],[3,4]]}})",
       "MULTIPOINT (1.000000 2.000000,3.000000 4.000000)"},
      {R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"GEOMETRY":{"type":"Point","coordinates":[3,4]}})",
       "POINT (3.000000 4.000000)"},
      {R"({"type":"Feature","geometry":{"type":"Feature"}})", "NULL"},
      {R"({"type":"GeometryCollection","geometries":[{"type":"LineString","coordinates":[[0,0],[1,1]]},{"type":"Point","coordinates":[5,5]}]})",
       "LINESTRING (0.000000 0.000000,1.000000 1.000000)"},
      {R"({"type":"GeometryCollection","geometries":{"type":"Point","coordinates":[5,5]}})",
       "NULL"},
      {R"({"type":"GeometryCollection","geometries":5})", "NULL"},
      {R"({"type":"GeometryCollection"})", "NULL"},
      {R"({"type":"GeometryCollection","geometries":[]})", "NULL"},
      {R"({"type":"GeometryCollection","geometries":[null]})", "NULL"},
      {R"({"type":"GeometryCollection","geometries":[{"type":"Circle"}]})", "NULL"},
      {R"({"type":"FeatureCollection"})", "NULL"},
      {R"({"type":"Circle","coordinates":[1,2]})", "NULL"},
      {R"({"type":null,"coordinates":[1,2]})", "NULL"},
      {R"({"type":5})", "NULL"},
      {R"({"coordinates":[1,2]})", "NULL"},
      {R"({"type":"Point","coordinates":[1,2])", "NULL"},
      {R"([1,2])", "NULL"},
      {"null", "NULL"},
      {"", "NULL"},
      {"{", "NULL"},
  };
  for (const Case& c : cases) EXPECT_EQ(FromGeoJson(c.json), c.wkt) << c.json;
  // A null text is answered like a text that cannot be read.
  EXPECT_EQ(FromGeoJson(nullptr), "NULL");
}

// The export hides these messages, so they are taken from the converter itself. They are compared
// whole, and any change of wording has to be made here too.
TEST(GeoJsonRead, ConverterNamesWhatIsWrong) {
  struct Case {
    const char* json;
    const char* message;
  };
  // A null coordinates member counts as missing, while one of the wrong type gets as far as the
  // parsing of the point. X is checked before Y, and the quoted position is in json-c's spaced
  // form, so [1,{}] appears as [ 1, { } ].
  const std::vector<Case> cases = {
      {R"({"type":"Point"})", "GeoJsonUtil:Invalid Point object. Missing coordinates member."},
      {R"({"type":"MultiPoint","coordinates":null})",
       "GeoJsonUtil:Invalid MultiPoint object. Missing coordinates member."},
      {R"({"type":"LineString"})",
       "GeoJsonUtil:Invalid LineString object. Missing coordinates member."},
      {R"({"type":"MultiLineString"})",
       "GeoJsonUtil:Invalid MultiLineString object. Missing coordinates member."},
      {R"({"type":"Polygon"})", "GeoJsonUtil:Invalid Polygon object. Missing coordinates member."},
      {R"({"type":"MultiPolygon"})",
       "GeoJsonUtil:Invalid MultiPolygon object. Missing coordinates member."},
      {R"({"type":"Point","coordinates":[1,2,3,4]})",
       "GeoJsonUtil:Invalid coord dimension. Only 2D and 3D supported."},
      {R"({"type":"Point","coordinates":["a",1]})",
       R"(GeoJsonUtil:Invalid X coordinate. Type is not double or integer for [ "a", 1 ])"},
      {R"({"type":"Point","coordinates":[1,{}]})",
       R"(GeoJsonUtil:Invalid Y coordinate. Type is not double or integer for [ 1, { } ])"},
      {R"({"type":"Point","coordinates":5})", "GeoJsonUtil:Point: raw point parsing failure."},
      {R"({"type":"LineString","coordinates":[5]})",
       "GeoJsonUtil:LineString: raw point parsing failure."},
      {R"({"type":"MultiPoint","coordinates":[5]})",
       "GeoJsonUtil:MultiPoint: raw point parsing failure."},
      {R"({"type":"Polygon","coordinates":[[5]]})",
       "GeoJsonUtil:Polygon: raw point parsing failure."},
      {R"({"type":"MultiPolygon","coordinates":[[[5]]]})",
       "GeoJsonUtil:MultiPolygon: raw point parsing failure."},
      {R"({"type":"Circle"})",
       "GeoJsonUtil: Unsupported geometry type detected. Feature gets NULL geometry assigned."},
      {R"({"type":"FeatureCollection"})",
       "GeoJsonUtil: Unsupported geometry type detected. Feature gets NULL geometry assigned."},
      {R"({"type":"Feature","geometry":5})",
       "GeoJsonUtil: Unsupported geometry type detected. Feature gets NULL geometry assigned."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConverterMessage(c.json), c.message) << c.json;
  }
  // Parse errors carry json-c's own text for its error code and the offset it stopped at.
  struct ParseCase {
    const char* json;
    json_tokener_error error;
    const char* offset;
  };
  // The first text has 15 characters and simply ends, which json-c reports as
  // json_tokener_continue at the end of the input. In the second, offset 8 is the 1 that stands
  // where the colon should be.
  const std::vector<ParseCase> parse_cases = {
      {R"({"type":"Point")", json_tokener_continue, "15"},
      {R"({"type" 1})", json_tokener_error_parse_object_key_sep, "8"},
  };
  for (const ParseCase& c : parse_cases) {
    GeoJsonUtil util;
    std::string message = "(no error)";
    try {
      util.Parse(c.json);
    } catch (const Error& e) {
      message = Narrow(e.GetMessage());
    }
    // The description is fetched from json-c at run time, so the test does not depend on the
    // wording of the installed library.
    EXPECT_EQ(message, std::string("GeoJSON parsing Error: ") + json_tokener_error_desc(c.error) +
                           " at offset " + c.offset)
        << c.json;
  }
}

TEST(GeoJsonRead, ToleratesNullOutPointers) {
  const char* json = R"({"type":"Point","coordinates":[1,2]})";
  // Starts at a value other than 0, so that the check shows the length being reset although there
  // is no place for a blob.
  unsigned length = 7;
  ConvertFromGeoJSON(json, nullptr, &length);
  EXPECT_EQ(length, 0u);
  // Any address that is not null will do: without a place for the length the caller could not use
  // a blob, so the pointer has to come back null.
  void* blob = &length;
  ConvertFromGeoJSON(json, &blob, nullptr);
  EXPECT_EQ(blob, nullptr);
  // With both outputs missing there is nothing to compare, and the call only has to return.
  ConvertFromGeoJSON(json, nullptr, nullptr);
}

TEST(GeoJsonRead, KeepsRingTablesAndMultiPolygonRingsInOnePolygon) {
  DataMapObjectValue v;
  FromGeoJson(
      R"({"type":"MultiPolygon","coordinates":[[[[0,0],[4,0],[4,4],[0,0]],[[1,0.5],[2,0.5],[2,1]]],[[[5,5],[6,5],[6,6],[5,5]]]]})",
      &v);
  // There is no kind of its own for several polygons: all rings go one after the other into a
  // single polygon value, and the nesting of the text is not stored.
  EXPECT_EQ(v.type, DataMapObjectValue::kPolygon);
  // The second ring has three points in the text and counts four here, because the reader repeats
  // its first point to close it.
  EXPECT_EQ(RingCounts(v.polygon), (std::vector<uint32_t>{4, 4, 4}));
}

// The answer depends on the text being valid JSON and on its type name, not on the coordinates: a
// MultiLineString without any is accepted, a Point without its closing brace is not.
TEST(GeoJsonTest, AnswersForTheGeometriesItAccepts) {
  struct Case {
    const char* json;
    bool is;
  };
  // Narrower than the reader: MultiPoint, Feature and GeometryCollection are answered with false
  // here, although ConvertFromGeoJSON converts them.
  const std::vector<Case> cases = {
      {R"({"type":"Point","coordinates":[1,2]})", true},
      {R"({"type":"LineString","coordinates":[]})", true},
      {R"({"type":"MultiLineString"})", true},
      {R"({"type":"polygon"})", true},
      {R"({"Type":"MultiPolygon"})", true},
      {R"({"type":"MultiPoint","coordinates":[[1,2]]})", false},
      {R"({"type":"GeometryCollection","geometries":[]})", false},
      {R"({"type":"Feature","geometry":null})", false},
      {R"({"type":"FeatureCollection"})", false},
      {R"({"type":"Circle"})", false},
      {R"({"type":"Point")", false},
      {"[]", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TestIsGeoJSON(c.json), c.is) << c.json;
  EXPECT_FALSE(TestIsGeoJSON(nullptr));
}

// A polygon of one ring stored as given, not closed by CloseRing.
DataMapObjectValue StoredRingValue(const Points& ring) {
  // Appends the points one by one and leaves the ring open, which PolygonValue would not do. Three
  // points given are three points stored.
  DataMapObjectValue v;
  v.type = DataMapObjectValue::kPolygon;
  for (const Point& p : ring) v.polygon += p;
  return v;
}

// The comparison covers spaces as well as digits, so it holds the writer to json-c's spaced output
// and to six decimals for each coordinate, as in -0.5 written as -0.500000.
TEST(GeoJsonWrite, PrintsJsonCsSpacedFormWithSixDecimals) {
  struct Case {
    const char* why;
    DataMapObjectValue value;
    const char* json;
  };
  // PolygonValue closes its rings, so three points given appear as four in the text. Rings are
  // sorted into polygons by position: one inside another becomes its hole, a disjoint one starts
  // the next polygon, and more than one polygon changes the type to MultiPolygon. The hole here
  // runs the same way round as its outer ring, so direction is not what marks it. Kinds without a
  // GeoJSON form, such as the rectangle, and a polygon without rings give an empty object.
  const std::vector<Case> cases = {
      {"point", PointValue(1, 2), R"({ "type": "Point", "coordinates": [ 1.000000, 2.000000 ] })"},
      {"negative and large", PointValue(-0.5, 12345678.9),
       R"({ "type": "Point", "coordinates": [ -0.500000, 12345678.900000 ] })"},
      {"none", DataMapObjectValue(), "{ }"},
      {"rectangle", RectangleValue(0, 1, 0, 1), "{ }"},
      {"polygon without rings", PolygonValue({}), "{ }"},
      {"line", LineValue({{0, 0}, {1, -1}}),
       R"({ "type": "LineString", "coordinates": [ [ 0.000000, 0.000000 ], [ 1.000000, -1.000000 ] ] })"},
      {"empty line", LineValue({}), R"({ "type": "LineString", "coordinates": [ ] })"},
      {"an open ring is written as stored", StoredRingValue({{0, 0}, {2, 0}, {0, 2}}),
       R"({ "type": "Polygon", "coordinates": [ [ [ 0.000000, 0.000000 ], [ 2.000000, 0.000000 ], [ 0.000000, 2.000000 ] ] ] })"},
      {"empty multi-point", MultiPointValue({}), R"({ "type": "MultiPoint", "coordinates": [ ] })"},
      {"empty multi-line", MultiLineValue({}),
       R"({ "type": "MultiLineString", "coordinates": [ ] })"},
      {"multi-point", MultiPointValue({{1, 2}, {3, 4}}),
       R"({ "type": "MultiPoint", "coordinates": [ [ 1.000000, 2.000000 ], [ 3.000000, 4.000000 ] ] })"},
      {"multi-line", MultiLineValue({{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}}),
       R"({ "type": "MultiLineString", "coordinates": [ [ [ 0.000000, 0.000000 ], [ 1.000000, 1.000000 ] ], [ [ 2.000000, 2.000000 ], [ 3.000000, 3.000000 ] ] ] })"},
      {"polygon with a hole", PolygonValue({{{0, 0}, {4, 0}, {0, 4}}, {{1, 1}, {2, 1}, {1, 2}}}),
       R"({ "type": "Polygon", "coordinates": [ [ [ 0.000000, 0.000000 ], [ 4.000000, 0.000000 ], [ 0.000000, 4.000000 ], [ 0.000000, 0.000000 ] ], [ [ 1.000000, 1.000000 ], [ 2.000000, 1.000000 ], [ 1.000000, 2.000000 ], [ 1.000000, 1.000000 ] ] ] })"},
      {"two polygons, the first with a hole",
       PolygonValue({{{0, 0}, {4, 0}, {0, 4}}, {{1, 1}, {2, 1}, {1, 2}}, {{9, 9}, {8, 9}, {9, 8}}}),
       R"({ "type": "MultiPolygon", "coordinates": [ [ [ [ 0.000000, 0.000000 ], [ 4.000000, 0.000000 ], [ 0.000000, 4.000000 ], [ 0.000000, 0.000000 ] ], [ [ 1.000000, 1.000000 ], [ 2.000000, 1.000000 ], [ 1.000000, 2.000000 ], [ 1.000000, 1.000000 ] ] ], [ [ [ 9.000000, 9.000000 ], [ 8.000000, 9.000000 ], [ 9.000000, 8.000000 ], [ 9.000000, 9.000000 ] ] ] ] })"},
      {"two disjoint rings", PolygonValue({{{0, 0}, {1, 0}, {0, 1}}, {{5, 5}, {6, 5}, {5, 6}}}),
       R"({ "type": "MultiPolygon", "coordinates": [ [ [ [ 0.000000, 0.000000 ], [ 1.000000, 0.000000 ], [ 0.000000, 1.000000 ], [ 0.000000, 0.000000 ] ] ], [ [ [ 5.000000, 5.000000 ], [ 6.000000, 5.000000 ], [ 5.000000, 6.000000 ], [ 5.000000, 5.000000 ] ] ] ] })"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToGeoJson(c.value), c.json) << c.why;
}

TEST(GeoJsonWrite, AnswersNoneForWhatIsNotAValidBlob) {
  // Takes over the returned text: it is copied, freed and handed back as a string, so that each
  // check below fits on one line without leaking.
  auto none = [](const char* text) {
    std::string s = text ? text : "(null)";
    std::free(const_cast<char*>(text));
    return s;
  };
  // A valid point blob is 20 bytes long. The calls below spoil one thing at a time: the pointer,
  // the sign of the length, one byte too few, and no bytes at all.
  BlobData point;
  PointValue(1, 2).GetAsBlob(point, false);
  EXPECT_EQ(none(ConvertToGeoJSON(nullptr, 20)), "None");
  EXPECT_EQ(none(ConvertToGeoJSON(nullptr, 0)), "None");
  EXPECT_EQ(none(ConvertToGeoJSON(point.data, -1)), "None");
  EXPECT_EQ(none(ConvertToGeoJSON(point.data, 19)), "None");
  EXPECT_EQ(none(ConvertToGeoJSON(point.data, 0)), "None");
  // A ring of a single point cannot be grouped: the writer's error stays inside.
  DataMapObjectValue odd;
  odd.type = DataMapObjectValue::kPolygon;
  odd.polygon += Point{1, 1};
  // The value itself can still be written as a blob, so the failure arises in the export, which
  // has to turn it into "None" and not let the exception out.
  EXPECT_EQ(ToGeoJson(odd), "None");
}

// The WKT from before and after the trip is compared. It shows six decimals, so the sample
// coordinates are ones that this form holds exactly.
TEST(GeoJsonWrite, RoundTripsThroughTheReader) {
  const std::vector<DataMapObjectValue> values = {
      PointValue(1.25, -3),
      LineValue({{0, 0}, {1, 1}}),
      MultiPointValue({{1, 2}, {3, 4}}),
      MultiLineValue({{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}}),
      PolygonValue({Square(0, 0, 4), Square(1, 1, 1)}),
      PolygonValue({Square(0, 0, 1), Square(5, 5, 1)})};
  for (const DataMapObjectValue& v : values) {
    Tstr<char> wkt;
    ConvertToWKT(v, wkt);
    std::string json = ToGeoJson(v);
    DataMapObjectValue back;
    // Decodes the value into back at the same time, for the look at the rings below.
    EXPECT_EQ(FromGeoJson(json.c_str(), &back), std::string(wkt.c_str())) << json;
    // The writer nests the rings into polygons and the reader flattens them again, so the order
    // and the size of the rings are checked on the stored value too.
    if (v.type == DataMapObjectValue::kPolygon) {
      EXPECT_EQ(RingCounts(back.polygon), RingCounts(v.polygon)) << json;
    }
  }
}

// The points of the first geometry ConvertFromGeoJSON makes of the text.
std::vector<Point> PointsFromGeoJson(const char* json) {
  // Gives the doubles themselves, since WKT with its six decimals would hide small differences.
  // The result is empty for a refused text and for kinds other than point and line, which the size
  // check of the caller then reports.
  DataMapObjectValue v;
  if (FromGeoJson(json, &v) == "NULL") return {};
  switch (v.type) {
    case DataMapObjectValue::kPoint:
      return {v.point};
    case DataMapObjectValue::kLine: {
      std::vector<Point> points;
      for (uint32_t i = 0; i < v.polyline.count; ++i) points.push_back(v.polyline.GetPoint(i));
      return points;
    }
    default:
      return {};
  }
}

// json-c keeps integers in 64 bits and clamps the rest; a coordinate is read
// as the double the literal denotes, however many digits it has.
TEST(GeoJsonRead, IntegersBeyond64BitsAreTheDoublesTheyDenote) {
  struct Case {
    const char* json;
    std::vector<Point> points;
  };
  // A clamped integer could not exceed 2^64 - 1, about 1.8e19, so 1e20 would come back wrong.
  // 36893488147419103232 is 2^65, and 25 digits that are nearly all zeros still denote 7. At the
  // other end, 2^64 - 1 and -2^63 are the limits of 64 bits, and 9007199254740993 is 2^53 + 1,
  // which no double holds and which rounds the same way in the text and in the expected literal.
  const std::vector<Case> cases = {
      {R"({"type":"Point","coordinates":[100000000000000000000, 2]})", {{1e20, 2}}},
      {R"({"type":"Point","coordinates":[-100000000000000000000, 2]})", {{-1e20, 2}}},
      {R"({"type":"Point","coordinates":[36893488147419103232,-36893488147419103232]})",
       {{36893488147419103232.0, -36893488147419103232.0}}},
      {R"({"type":"Point","coordinates":[123456789012345678901234567890,0000000000000000000000007]})",
       {{123456789012345678901234567890.0, 7}}},
      // Within 64 bits json-c's own integers are exact.
      {R"({"type":"Point","coordinates":[18446744073709551615,-9223372036854775808]})",
       {{18446744073709551615.0, -9223372036854775808.0}}},
      {R"({"type":"Point","coordinates":[9007199254740993,-1]})", {{9007199254740993.0, -1}}},
      {R"({"type":"LineString","coordinates":[[100000000000000000000,0],[0,-100000000000000000000.5]]})",
       {{1e20, 0}, {0, -100000000000000000000.5}}},
      {R"({"type":"Point","coordinates":[1e20,2E+20]})", {{1e20, 2e20}}},
      // Digits in names, strings and comments are left alone.
      {R"({"type":"Point","id":"100000000000000000000","n":100000000000000000000,)"
       R"("coordinates":[/* 100000000000000000000 */ 1, 2]})",
       {{1, 2}}},
  };
  for (const Case& c : cases) {
    std::vector<Point> got = PointsFromGeoJson(c.json);
    // Stops the test on a wrong count, because the loop below indexes both lists.
    ASSERT_EQ(got.size(), c.points.size()) << c.json;
    for (size_t i = 0; i < got.size(); ++i) {
      // Exact equality is meant: both sides are the double nearest to the same literal, so no
      // tolerance is needed.
      EXPECT_EQ(got[i].x, c.points[i].x) << c.json << " point " << i;
      EXPECT_EQ(got[i].y, c.points[i].y) << c.json << " point " << i;
    }
  }
  // Messages quote such a position as read, strings untouched; parse errors
  // name the offset in the caller's text, as json-c finds it there.
  EXPECT_EQ(
      ConverterMessage(
          R"({"type":"Point","coordinates":[100000000000000000000,"100000000000000000000"]})"),
      R"(GeoJsonUtil:Invalid Y coordinate. Type is not double or integer for )"
      R"([ 100000000000000000000.0, "100000000000000000000" ])");
  // Each text has long integers ahead of the place where parsing stops. The message above shows
  // such a number with .0 added, and every addition of that kind would move a later offset by two
  // if it were not counted back to the caller's text.
  for (const char* broken :
       {R"({"type":"Point","coordinates":[100000000000000000000,100000000000000000000 2]})",
        R"({"type":"Point","coordinates":[100000000000000000000,-100000000000000000000])",
        R"({"type":"Point","coordinates":[100000000000000000000,-100000000000000000000]]})"}) {
    // The expected error comes from json-c itself, run over the unchanged text. The tokener has to
    // be read before it is freed, as it holds both the error code and the offset.
    json_tokener* tok = json_tokener_new();
    // The parsed object is not needed, and json_object_put accepts the null that a failed parse
    // gives.
    json_object_put(json_tokener_parse_ex(tok, broken, static_cast<int>(std::strlen(broken))));
    std::string expected = std::string("GeoJSON parsing Error: ") +
                           json_tokener_error_desc(json_tokener_get_error(tok)) + " at offset " +
                           std::to_string(json_tokener_get_parse_end(tok));
    json_tokener_free(tok);
    EXPECT_EQ(ConverterMessage(broken), expected) << broken;
  }
}

// A NaN or an infinity has no JSON form: the export answers "None", as it
// does for any value it cannot convert, and never hands out "nan" or "inf".
TEST(GeoJsonWrite, ANonFiniteCoordinateIsAValueItCannotConvert) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct Case {
    const char* why;
    DataMapObjectValue value;
  };
  // In the kinds with several points only one coordinate is not finite and the rest are good, so
  // the value has to be refused as a whole and not written without the bad point.
  const std::vector<Case> cases = {
      {"point x NaN", PointValue(nan, 1)},
      {"point y infinite", PointValue(1, inf)},
      {"point x minus infinity", PointValue(-inf, 0)},
      {"line", LineValue({{0, 0}, {nan, 1}})},
      {"multi-point", MultiPointValue({{1, 2}, {3, inf}})},
      {"multi-line", MultiLineValue({{{0, 0}, {1, 1}}, {{2, 2}, {-inf, 3}}})},
      {"polygon", PolygonValue({{{0, 0}, {4, 0}, {0, inf}}})},
  };
  for (const Case& c : cases) EXPECT_EQ(ToGeoJson(c.value), "None") << c.why;
  // json-c reads NaN and Infinity: such a value goes in, but never out as text.
  DataMapObjectValue v;
  // Only the start of the WKT is checked, because the way a NaN is printed after it is not the
  // point here. rfind with position 0 looks at the start alone.
  ASSERT_EQ(FromGeoJson(R"({"type":"Point","coordinates":[NaN,1]})", &v).rfind("POINT", 0), 0u);
  EXPECT_TRUE(std::isnan(v.point.x));
  EXPECT_EQ(ToGeoJson(v), "None");
  // Very large and very small values are finite, so they must not bring a "nan" into the text.
  EXPECT_EQ(ToGeoJson(PointValue(1e300, -1e-300)).find("nan"), std::string::npos);
}

}  // namespace
}  // namespace KBT
