/*
 * Checks the conversion between spatial values and WKT text in both directions. The writer tests
 * build values with the shared builders, or with two local ones for stored states those do not
 * produce, and compare the text. The reader tests parse a text and judge most results by writing
 * the value back, so a reader case can also fail because of the writer. Types and ring tables are
 * checked on the value itself, repeated round trips must settle on one text, and the last test
 * looks at the tokenizer's choice of keyword alone.
 */
#include "spatial/wkt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spatial/tests/spatial_test_support.h"

namespace KBT {
namespace {

using namespace testing_support;

// The text starts as "old" so that a kind which writes nothing is still seen to clear the output:
// an expected "" would fail if the writer returned early and left the old content, or appended to
// it.
std::string Wkt(const DataMapObjectValue& v) {
  Tstr<char> text("old");
  ConvertToWKT(v, text);
  return std::string(text.c_str(), text.Length());
}

// A polygon whose rings are stored as given, none closed by CloseRing.
DataMapObjectValue StoredRingsValue(const std::vector<Points>& rings) {
  DataMapObjectValue v;
  v.type = DataMapObjectValue::kPolygon;
  // The first += after open_ring is -1 starts a new ring, and the following ones extend it.
  // Setting it back to -1 by hand ends the ring without CloseRing, so no closing point is added
  // and short rings are not dropped.
  for (const Points& ring : rings) {
    for (const Point& p : ring) v.polygon += p;
    v.polygon.open_ring = -1;
  }
  return v;
}

// A line holding more points than its count says belong to it.
DataMapObjectValue LineWithCount(const Points& points, uint32_t count) {
  // LineValue sets count to the full number of points; overwriting it afterwards leaves the array
  // as it is, so the two disagree on purpose.
  DataMapObjectValue v = LineValue(points);
  v.polyline.count = count;
  return v;
}

TEST(WktWriter, WritesEveryKind) {
  struct Case {
    const char* why;
    DataMapObjectValue value;
    const char* text;
  };
  // Numbers print with six decimals, so 0.1234567 becomes 0.123457 and -1e-7 becomes -0.000000
  // with its sign kept. Polygons are named by their grouped rings: one outer ring with its holes
  // gives POLYGON, two outer rings give MULTIPOLYGON. In the last row the triangle at (1,1) lies
  // inside the first and is written behind it as a hole, while the one at (9,9) lies in neither
  // and starts a second polygon. Kinds without a text here, such as a rectangle, give an empty
  // string.
  const std::vector<Case> cases = {
      {"point", PointValue(1, 2), "POINT (1.000000 2.000000)"},
      {"rounding to six decimals", PointValue(0.1234567, -1e-7), "POINT (0.123457 -0.000000)"},
      {"large numbers stay plain", PointValue(1e15, -2.5),
       "POINT (1000000000000000.000000 -2.500000)"},
      {"line", LineValue({{0, 0}, {1, -1}}), "LINESTRING (0.000000 0.000000,1.000000 -1.000000)"},
      {"empty line", LineValue({}), "LINESTRING ()"},
      {"multi-point", MultiPointValue({{1, 2}, {3, 4}}),
       "MULTIPOINT (1.000000 2.000000,3.000000 4.000000)"},
      {"empty multi-point", MultiPointValue({}), "MULTIPOINT ()"},
      {"multi-line", MultiLineValue({{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}}),
       "MULTILINESTRING ((1.000000 2.000000,3.000000 4.000000),(5.000000 6.000000,7.000000 "
       "8.000000))"},
      {"empty multi-line", MultiLineValue({}), "MULTILINESTRING ()"},
      {"only the line's count of points", LineWithCount({{1, 1}, {2, 2}, {3, 3}}, 2),
       "LINESTRING (1.000000 1.000000,2.000000 2.000000)"},
      {"rings are written as stored, an open one without a closing point",
       StoredRingsValue({Square(0, 0, 4), {{1, 1}, {2, 1}, {2, 2}, {1, 1}}}),
       "POLYGON ((0.000000 0.000000,4.000000 0.000000,4.000000 4.000000,0.000000 "
       "4.000000),(1.000000 1.000000,2.000000 1.000000,2.000000 2.000000,1.000000 1.000000))"},
      {"none", DataMapObjectValue(), ""},
      {"rectangle", RectangleValue(0, 1, 0, 1), ""},
      {"polygon without rings", PolygonValue({}), ""},
      {"polygon", PolygonValue({{{0, 0}, {1, 0}, {1, 1}}}),
       "POLYGON ((0.000000 0.000000,1.000000 0.000000,1.000000 1.000000,0.000000 0.000000))"},
      {"polygon with a hole", PolygonValue({Square(0, 0, 4), {{1, 1}, {2, 1}, {2, 2}}}),
       "POLYGON ((0.000000 0.000000,4.000000 0.000000,4.000000 4.000000,0.000000 "
       "4.000000,0.000000 0.000000),(1.000000 1.000000,2.000000 1.000000,2.000000 "
       "2.000000,1.000000 1.000000))"},
      {"two polygons, the first with a hole",
       PolygonValue({{{0, 0}, {4, 0}, {0, 4}}, {{1, 1}, {2, 1}, {1, 2}}, {{9, 9}, {8, 9}, {9, 8}}}),
       "MULTIPOLYGON (((0.000000 0.000000,4.000000 0.000000,0.000000 4.000000,0.000000 "
       "0.000000),(1.000000 1.000000,2.000000 1.000000,1.000000 2.000000,1.000000 "
       "1.000000)),((9.000000 9.000000,8.000000 9.000000,9.000000 8.000000,9.000000 "
       "9.000000)))"},
  };
  for (const Case& c : cases) EXPECT_EQ(Wkt(c.value), c.text) << c.why;
}

// The count says 2 of 3 points, so only two are written. The writer has to bring array and count
// into line first, and must do so on a copy: the flag of the caller's value stays 0 and its third
// point is still there.
TEST(WktWriter, CleansUpItsOwnCopyOfAMultiPoint) {
  DataMapObjectValue v = MultiPointValue({{1, 2}, {3, 4}, {5, 6}});
  v.multipoint.count = 2;
  EXPECT_EQ(Wkt(v), "MULTIPOINT (1.000000 2.000000,3.000000 4.000000)");
  EXPECT_EQ(v.multipoint.flag, 0);
  EXPECT_EQ(v.multipoint.points.Size(), 3u);
}

TEST(WktWriter, RefusesLinesThatClaimMorePointsThanTheyHold) {
  DataMapObjectValue v = LineValue({{1, 2}});
  // One point is stored but two are claimed. The writer goes by count, so fetching index 1 raises
  // the error; a count below the array size is harmless by comparison and just shortens the line.
  v.polyline.count = 2;
  Tstr<char> text;
  try {
    ConvertToWKT(v, text);
    // Reached only if nothing was thrown. FAIL returns from the test, and an exception other than
    // Error would pass the handler below and fail the test as well.
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(Narrow(e.GetMessage()), "Point is out of range in Polyline");
  }
}

// One row of the reader table: the input, the expected return value and what is to be compared
// afterwards.
struct ReadCase {
  const char* text;
  bool ok;
  // On success: the value written back as WKT ("" for type 0). On failure: the
  // error text ("keep" when it must stay untouched).
  const char* result;
};

TEST(WktReader, ReadsTheDialectAndRefusesMalformedText) {
  // Extra blanks around numbers and brackets are accepted, but tabs, line ends, exponents and a
  // leading plus are refused. In a POINT with several pairs the last one wins, so "1 2,3 4" reads
  // as (3,4). A return of true does not promise a value: an unknown or lower-case keyword, a bare
  // "POINT" and "POINT ()" succeed with type 0. Open rings are closed and rings of two points
  // dropped, so "POLYGON ((0 0,1 1))" succeeds and writes back as an empty text.
  const std::vector<ReadCase> cases = {
      {"POINT (1 2)", true, "POINT (1.000000 2.000000)"},
      {"POINT(1 2)", true, "POINT (1.000000 2.000000)"},
      {"POINT (1  2)", true, "POINT (1.000000 2.000000)"},
      {"POINT (1 2 )", true, "POINT (1.000000 2.000000)"},
      {"POINT (  1 2)", true, "POINT (1.000000 2.000000)"},
      {"POINT   (1 2)  ", true, "POINT (1.000000 2.000000)"},
      {"POINT (-1.5 .25)", true, "POINT (-1.500000 0.250000)"},
      {"POINT (1 2,3 4)", true, "POINT (3.000000 4.000000)"},
      {"POINT (1 2 3)", false, "Invalid WKT for Point"},
      {"POINT (1 2", false, "Invalid WKT for Point"},
      {"POINT (1 2 ", false, "Invalid WKT for Point"},
      {"POINT (1,2)", false, "Invalid WKT for Point"},
      {"POINT (1)", false, "Invalid WKT for Point"},
      {"POINT (1 )", false, "Invalid WKT for Point"},
      {"POINT (1 2))", false, "Invalid WKT for Point"},
      {"POINT ((1 2)", false, "Invalid WKT for Point"},
      {"POINT (1 2) x", false, "Invalid WKT for Point"},
      {"POINT (1 2)(3 4)", false, "Invalid WKT for Point"},
      {"POINT (1-2 3)", false, "Invalid WKT for Point"},
      {"POINT (1.2.3 4)", false, "Invalid WKT for Point"},
      {"POINT (- 4)", false, "Invalid WKT for Point"},
      {"POINT (1e5 2)", false, "Invalid WKT for Point"},
      {"POINT (+1 2)", false, "Invalid WKT for Point"},
      {"POINT (1\t2)", false, "Invalid WKT for Point"},
      {"POINT (1 2)\n", false, "Invalid WKT for Point"},
      {"POINT 1 2", false, "Invalid WKT for Point"},
      {"POINT EMPTY", false, "keep"},
      {"POINT  EMPTY", false, "keep"},
      {"POINT EMPTY ", false, "Invalid WKT for Point"},
      {"POINT EMPTYX", false, "Invalid WKT for Point"},
      {"POINT (EMPTY)", false, "Invalid WKT for Point"},
      {"", false, "keep"},
      {"POINT", true, ""},
      {"POINT ", true, ""},
      {"POINT ()", true, ""},
      {"point (1 2)", true, ""},
      {"GEOMETRYCOLLECTION (POINT (1 2))", true, ""},
      {"CIRCLE (1 2 3)", true, ""},
      {"LINESTRING (1 2, 3 4)", true, "LINESTRING (1.000000 2.000000,3.000000 4.000000)"},
      {"LINESTRING (1 2 ,3 4)", true, "LINESTRING (1.000000 2.000000,3.000000 4.000000)"},
      {"LINESTRING ()", true, "LINESTRING ()"},
      {"LINESTRING (1 2,3 4", false, "Invalid WKT for Line"},
      {"LINESTRING (1 2,)", false, "Invalid WKT for Line"},
      {"LINESTRING (,1 2)", false, "Invalid WKT for Line"},
      {"LINESTRING (1 2,,3 4)", false, "Invalid WKT for Line"},
      {"LINESTRING (1 2 3 4)", false, "Invalid WKT for Line"},
      {"LINESTRING (1 2,3)", false, "Invalid WKT for Line"},
      {"LINESTRING EMPTY", false, "keep"},
      {"MULTIPOINT ()", true, "MULTIPOINT ()"},
      {"MULTIPOINT (1 2,3 4)", true, "MULTIPOINT (1.000000 2.000000,3.000000 4.000000)"},
      {"MULTIPOINT ((1 2), (3 4))", true, "MULTIPOINT (1.000000 2.000000,3.000000 4.000000)"},
      {"MULTIPOINT (1 2,3 4 5)", false, "Invalid WKT for MultiPoint"},
      {"MULTIPOINT ((1 2)", false, "Invalid WKT for MultiPoint"},
      {"MULTILINESTRING ((1 2,3 4),(5 6,7 8))", true,
       "MULTILINESTRING ((1.000000 2.000000,3.000000 4.000000),(5.000000 6.000000,7.000000 "
       "8.000000))"},
      {"MULTILINESTRING ((1 2,3 4), (5 6,7 8))", true,
       "MULTILINESTRING ((1.000000 2.000000,3.000000 4.000000),(5.000000 6.000000,7.000000 "
       "8.000000))"},
      {"MULTILINESTRING ()", true, "MULTILINESTRING ()"},
      {"MULTILINESTRING ((1 2,3 4),(5 6,7 8)", false, "Invalid WKT for MultiLine"},
      {"MULTILINESTRING ((1 2,3 4) (5 6))", false, "Invalid WKT for MultiLine"},
      {"MULTILINESTRING ((1 2,3 4)),(5 6))", false, "Invalid WKT for MultiLine"},
      {"POLYGON ((0 0,1 0,1 1,0 0))", true,
       "POLYGON ((0.000000 0.000000,1.000000 0.000000,1.000000 1.000000,0.000000 0.000000))"},
      {"POLYGON ((0 0,1 0,1 1))", true,
       "POLYGON ((0.000000 0.000000,1.000000 0.000000,1.000000 1.000000,0.000000 0.000000))"},
      {"POLYGON ((0 0,4 0,4 4,0 0),(1 0.5,2 0.5,2 1,1 0.5))", true,
       "POLYGON ((0.000000 0.000000,4.000000 0.000000,4.000000 4.000000,0.000000 "
       "0.000000),(1.000000 0.500000,2.000000 0.500000,2.000000 1.000000,1.000000 0.500000))"},
      {"POLYGON ((0 0,1 1),(5 5,6 5,6 6,5 5))", true,
       "POLYGON ((5.000000 5.000000,6.000000 5.000000,6.000000 6.000000,5.000000 5.000000))"},
      {"POLYGON ((0 0,4 0,4 4,0 0),(0 0,4 0,4 4,0 0))", true,
       "POLYGON ((0.000000 0.000000,4.000000 0.000000,4.000000 4.000000,0.000000 "
       "0.000000),(0.000000 0.000000,4.000000 0.000000,4.000000 4.000000,0.000000 0.000000))"},
      {"POLYGON ((0 0,1 1))", true, ""},
      {"POLYGON ()", true, ""},
      {"POLYGON ((0 0,1 0,1 1,0 0)", false, "Invalid WKT for Polygon"},
      {"POLYGON ((0 0,1 0,1 1,0 0)))", false, "Invalid WKT for Polygon"},
      {"POLYGON ((0 0,1 0,1 1,0 x))", false, "Invalid WKT for Polygon"},
      {"MULTIPOLYGON (((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))", true,
       "MULTIPOLYGON (((0.000000 0.000000,1.000000 0.000000,1.000000 1.000000,0.000000 "
       "0.000000)),((5.000000 5.000000,6.000000 5.000000,6.000000 6.000000,5.000000 5.000000)))"},
      {"MULTIPOLYGON (((0 0,1 0,1 1,0 0))", false, "Invalid WKT for MultiPolygon"},
      {"MULTIPOLYGON EMPTY", false, "keep"},
  };
  for (const ReadCase& c : cases) {
    DataMapObjectValue v;
    // The marker shows whether the reader touched the error text. Empty input and the exact form
    // "POINT EMPTY" return false but leave it alone, so a caller cannot rely on a message being
    // there after a failure. One blank after EMPTY already makes it malformed text with a message.
    Tstr<WChar> error(u"keep");
    bool ok = ConvertFromWKT(v, Tstr<char>(c.text), error);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      // Comparing the rewritten text covers type, numbers and ring layout in one step, with the
      // result in the writer's form: "1 2" comes back as "1.000000 2.000000".
      EXPECT_EQ(Wkt(v), c.result) << c.text;
      EXPECT_EQ(Narrow(error), "keep") << c.text;
    } else {
      EXPECT_EQ(Narrow(error), c.result) << c.text;
    }
  }
}

// Looks at what the rewritten text cannot show, namely the type code and the stored ring entries.
// MULTIPOLYGON has no type of its own: it is read into kPolygon with all rings in one flat table,
// and which rings are holes is worked out again when writing.
TEST(WktReader, TypesAndRingTablesOfWhatIsRead) {
  struct Case {
    const char* text;
    int32_t type;
    std::vector<uint32_t> rings;
  };
  // In the row with three rings the first gets its closing point and counts 4, the two points
  // (2,2) and (3,3) are dropped along with their entry, and the last is already closed, which
  // leaves {4, 4}.
  const std::vector<Case> cases = {
      {"POINT (1 2)", DataMapObjectValue::kPoint, {}},
      {"LINESTRING (1 2,3 4)", DataMapObjectValue::kLine, {}},
      {"MULTIPOINT (1 2)", DataMapObjectValue::kMultiPoint, {}},
      {"MULTILINESTRING ((1 2,3 4))", DataMapObjectValue::kMultiLine, {}},
      {"POLYGON ((0 0,1 0,1 1,0 0))", DataMapObjectValue::kPolygon, {4}},
      {"POLYGON ((0 0,1 0,1 1),(2 2,3 3),(5 5,6 5,6 6,5 5))", DataMapObjectValue::kPolygon, {4, 4}},
      {"MULTIPOLYGON (((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6)))", DataMapObjectValue::kPolygon, {4, 4}},
      {"POINT ()", DataMapObjectValue::kNone, {}},
  };
  for (const Case& c : cases) {
    DataMapObjectValue v;
    Tstr<WChar> error;
    ASSERT_TRUE(ConvertFromWKT(v, Tstr<char>(c.text), error)) << c.text;
    EXPECT_EQ(v.type, c.type) << c.text;
    // Other types leave the polygon unused, so the ring table is compared only here. The total
    // must match the array, or points of a dropped ring would have stayed behind.
    if (c.type == DataMapObjectValue::kPolygon) {
      EXPECT_EQ(RingCounts(v.polygon), c.rings) << c.text;
      EXPECT_EQ(v.polygon.count, v.polygon.points.Size()) << c.text;
    }
  }
}

// The last ring of the input is open. The first read closes it, and later reads must recognise the
// closing point and not add another, or the polygon would gain a point with each pass.
TEST(WktReader, RoundTripsDoNotGrowPolygons) {
  std::string text = "MULTIPOLYGON (((0 0,4 0,4 4,0 4,0 0),(1 1,2 1,2 2,1 1)),((9 9,8 9,9 8)))";
  std::string first;
  for (int round = 0; round < 3; ++round) {
    DataMapObjectValue v;
    Tstr<WChar> error;
    ASSERT_TRUE(ConvertFromWKT(v, Tstr<char>(text.c_str()), error)) << text;
    // The output becomes the next input, so rounds 1 and 2 read the writer's own text.
    text = Wkt(v);
    // The hand-written input differs from the writer's number format, so the text after round 0 is
    // the reference, and the comparison first means something in round 1.
    if (round == 0) first = text;
    EXPECT_EQ(text, first) << "round " << round;
  }
}

// The keyword is searched for within the text, as "XPOINTZ (" shows by still giving the point
// code. Since MULTIPOINT contains POINT, and MULTILINESTRING and MULTIPOLYGON contain their single
// forms in the same way, the longer words must be tried first or they would be taken for the short
// ones.
TEST(WktReader, KeywordTestFindsTheMultiFormsFirst) {
  struct Case {
    const char* text;
    WktTokenizer::Geometry code;
  };
  // The search is case-sensitive, so "Point (" finds nothing, and "POINT" with nothing behind it
  // does not count as a geometry either.
  const std::vector<Case> cases = {
      {"MULTIPOINT (", WktTokenizer::kMultiPointKeyword},
      {"MULTILINESTRING (", WktTokenizer::kMultiLineString},
      {"MULTIPOLYGON (", WktTokenizer::kMultiPolygon},
      {"POINT (", WktTokenizer::kPointKeyword},
      {"LINESTRING (", WktTokenizer::kLineString},
      {"POLYGON (", WktTokenizer::kPolygonKeyword},
      {"XPOINTZ (", WktTokenizer::kPointKeyword},
      {"POINT", WktTokenizer::kNoGeometry},
      {"Point (", WktTokenizer::kNoGeometry},
      {"", WktTokenizer::kNoGeometry},
  };
  for (const Case& c : cases) {
    // Each text gets a tokenizer of its own, so no reading position carries over from one case to
    // the next.
    WktTokenizer t{Tstr<char>(c.text)};
    EXPECT_EQ(t.KeywordTest(), c.code) << c.text;
  }
}

}  // namespace
}  // namespace KBT
