/*
 * Checks the binary form of DataMapObjectValue by writing values with GetAsBlob and reading them
 * back with SetFromBlob. A shared list of sample values feeds both the round-trip test and the
 * test that cuts each blob short at every length. Further tests pin down byte offsets, build
 * damaged blobs by hand from small byte helpers, and check what a successful or failed read does
 * to the members of the target value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "spatial/data_map_object_value.h"
#include "spatial/tests/spatial_test_support.h"

namespace KBT {
namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

// Copies the bytes out, so that the result does not depend on the local BlobData that holds the
// block.
Bytes BlobOf(const DataMapObjectValue& v) {
  BlobData b;
  v.GetAsBlob(b, false);
  const uint8_t* p = static_cast<const uint8_t*>(b.data);
  return Bytes(p, p + b.length);
}

// ASSERT_EQ needs a function that returns void, and it leaves only this helper: the caller goes on
// after a size mismatch.
void ExpectSamePoints(const std::vector<Point>& a, const std::vector<Point>& b, const char* why) {
  ASSERT_EQ(a.size(), b.size()) << why;
  for (size_t i = 0; i < a.size(); ++i) {
    // Bit for bit, so that NaN and -0 survive too.
    EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(Point)), 0) << why << " point " << i;
  }
}

// Takes the first count points and ignores whatever the storage holds beyond them. The count must
// not exceed the number of stored items, since the iterator is advanced without a check.
std::vector<Point> Stored(const SharedPoints& points, uint32_t count) {
  return std::vector<Point>(points.Items().begin(), points.Items().begin() + count);
}

// Compares only the member that the type selects, because a read leaves the other members as they
// were. A value of type 0 has nothing to compare beyond the type itself.
void ExpectSameValue(const DataMapObjectValue& a, const DataMapObjectValue& b, const char* why) {
  ASSERT_EQ(a.type, b.type) << why;
  switch (a.type) {
    case DataMapObjectValue::kPoint:
      ExpectSamePoints({a.point}, {b.point}, why);
      break;
    case DataMapObjectValue::kLine:
      ExpectSamePoints(Stored(a.polyline.points, a.polyline.count),
                       Stored(b.polyline.points, b.polyline.count), why);
      break;
    case DataMapObjectValue::kMultiPoint:
      ExpectSamePoints(Stored(a.multipoint.points, a.multipoint.count),
                       Stored(b.multipoint.points, b.multipoint.count), why);
      break;
    case DataMapObjectValue::kMultiLine:
      ASSERT_EQ(a.polypolyline.Count(), b.polypolyline.Count()) << why;
      for (size_t i = 0; i < a.polypolyline.Count(); ++i)
        ExpectSamePoints(Stored(a.polypolyline.GetLine(i).points, a.polypolyline.GetLine(i).count),
                         Stored(b.polypolyline.GetLine(i).points, b.polypolyline.GetLine(i).count),
                         why);
      break;
    case DataMapObjectValue::kRectangle:
      // Comparing the bytes tells -0 from 0, which == on doubles would not.
      EXPECT_EQ(std::memcmp(&a.rectangle.bounds, &b.rectangle.bounds, sizeof(RectangleBase)), 0)
          << why;
      break;
    case DataMapObjectValue::kPolygon:
      EXPECT_EQ(RingCounts(a.polygon), RingCounts(b.polygon)) << why;
      EXPECT_EQ(a.polygon.count, b.polygon.count) << why;
      ExpectSamePoints(a.polygon.points.Items(), b.polygon.points.Items(), why);
      for (size_t i = 0; i < b.polygon.rings.Size(); ++i)
        EXPECT_EQ(a.polygon.rings.Items()[i].first, b.polygon.rings.Items()[i].first) << why;
      break;
    default:
      break;
  }
}

struct RoundTrip {
  const char* why;
  DataMapObjectValue value;
};

// Both the round-trip test and the prefix test run over this list, so a value added here has to
// survive the first and be refused at every shorter length in the second.
std::vector<RoundTrip> RoundTrips() {
  std::vector<RoundTrip> cases = {
      {"none", DataMapObjectValue()},
      {"point", PointValue(1.5, -2.25)},
      {"point of extremes", PointValue(-0.0, 1e308)},
      {"point of NaN and infinity", PointValue(std::nan(""), -INFINITY)},
      {"line", LineValue({{0, 0}, {1, -1}, {2.5, 3}})},
      {"empty line", LineValue({})},
      {"multi-point", MultiPointValue({{1, 2}, {3, 4}, {1, 2}})},
      {"empty multi-point", MultiPointValue({})},
      {"multi-line", MultiLineValue({{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}, {4, 4}}})},
      {"multi-line with an empty line", MultiLineValue({{}, {{2, 2}}})},
      {"empty multi-line", MultiLineValue({})},
      {"rectangle", RectangleValue(0, 4, -1, 2)},
      {"empty rectangle", RectangleValue(1, -1, -1, 1)},
      {"polygon", PolygonValue({Square(0, 0, 1)})},
      {"polygon with a hole", PolygonValue({Square(0, 0, 4), Square(1, 1, 1)})},
      {"two polygons", PolygonValue({Square(0, 0, 1), Square(5, 5, 1)})},
      {"polygon without rings", PolygonValue({})},
  };
  // A ring left open (no CloseRing) is stored as it stands.
  DataMapObjectValue open = PolygonValue({Square(0, 0, 1)});
  // The square's ring is already closed, so this point starts a second ring, which then ends at
  // two points.
  open.polygon += Point{9, 9};
  open.polygon += Point{8, 8};
  cases.push_back({"polygon with a ring of two points left open", open});
  return cases;
}

TEST(SpatialBlob, RoundTripsEveryKind) {
  for (const RoundTrip& c : RoundTrips()) {
    Bytes blob = BlobOf(c.value);
    DataMapObjectValue back;
    back.SetFromBlob(blob.data(), static_cast<unsigned>(blob.size()));
    ExpectSameValue(c.value, back, c.why);
    // Writing the value again must give the same bytes, which also catches differences that
    // ExpectSameValue does not look at.
    EXPECT_EQ(BlobOf(back), blob) << c.why;
  }
}

TEST(SpatialBlob, LayoutOfAPointAndAPolygon) {
  Bytes point = BlobOf(PointValue(1, 2));
  const Bytes head = {0x56, 0x53, 1, 1};
  // 4 bytes of head and two doubles of 8 bytes: x lies at offsets 4 to 11 and y at 12 to 19.
  ASSERT_EQ(point.size(), 20u);
  EXPECT_EQ(Bytes(point.begin(), point.begin() + 4), head);
  // 1.0 is 0x3FF0000000000000, stored little-endian.
  EXPECT_EQ(point[11], 0x3F);
  EXPECT_EQ(point[10], 0xF0);

  Bytes polygon = BlobOf(PolygonValue({Square(0, 0, 1), Square(5, 5, 1)}));
  // Head, ring count, one 32-bit point count for each ring, then the points: 4 + 4 + 8 + 160 = 176
  // bytes. A square has 5 points because its first one is repeated at the end.
  ASSERT_EQ(polygon.size(), 4u + 4 + 2 * 4 + 10 * 16);
  EXPECT_EQ(polygon[3], 5);
  // Looking at the low byte is enough for these small counts, which are stored little-endian.
  EXPECT_EQ(polygon[4], 2);   // rings
  EXPECT_EQ(polygon[8], 5);   // points of ring 0
  EXPECT_EQ(polygon[12], 5);  // points of ring 1
}

TEST(SpatialBlob, EveryPrefixOfAValidBlobIsRefused) {
  for (const RoundTrip& c : RoundTrips()) {
    Bytes blob = BlobOf(c.value);
    for (size_t n = 0; n < blob.size(); ++n) {
      // A copy of exactly n bytes, so that the sanitizers see any read past it.
      std::unique_ptr<uint8_t[]> prefix(new uint8_t[n == 0 ? 1 : n]);
      std::memcpy(prefix.get(), blob.data(), n);
      // A recognisable value is put in first, so that the checks below show that a refused blob
      // changes neither the type nor the point.
      DataMapObjectValue v = PointValue(7, 7);
      EXPECT_THROW(v.SetFromBlob(prefix.get(), static_cast<unsigned>(n)), Error)
          << c.why << " prefix " << n;
      EXPECT_EQ(v.type, DataMapObjectValue::kPoint) << c.why;
      EXPECT_EQ(v.point.x, 7) << c.why;
    }
  }
}

// Gives the four bytes in the order the blobs use, lowest first: 0x80000000 becomes 00 00 00 80.
Bytes U32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// Magic and version are right here, so a case built on it can fail only by its kind or by what
// follows. The kinds run from 0 to 6: none, point, line, multi-line, rectangle, polygon,
// multi-point.
Bytes Head(uint8_t kind) {
  return {0x56, 0x53, 1, kind};
}

TEST(SpatialBlob, DamagedBlobsAreRefused) {
  // The size of one stored point, which reads as (0, 0), so the cases fail by their counts and
  // lengths and not by the coordinates.
  const Bytes pt(16, 0);
  struct Case {
    const char* why;
    Bytes blob;
  };
  // The large counts are chosen to overflow 32-bit arithmetic. 0x40000000 lines of 4 table bytes
  // each make 2^32, which wraps to an empty table, and two rings of 0x80000000 points add up to 0
  // in 32 bits. Such sizes have to be compared with the blob's length without wrapping.
  const std::vector<Case> cases = {
      {"wrong magic", Join({{0x53, 0x56, 1, 0}})},
      {"unknown version", Join({{0x56, 0x53, 2, 0}})},
      {"unknown kind", Head(7)},
      {"kind 255", Head(255)},
      {"bytes after a none", Join({Head(0), {0}})},
      {"bytes after a point", Join({Head(1), pt, {0}})},
      {"line count too large", Join({Head(2), U32(2), pt})},
      {"line count near 2^32", Join({Head(2), U32(0xFFFFFFFF), pt})},
      {"multi-point with a spare byte", Join({Head(6), U32(1), pt, {1}})},
      {"multi-line count larger than the lines", Join({Head(3), U32(3), U32(0), U32(0)})},
      {"multi-line count near 2^32", Join({Head(3), U32(0x40000000)})},
      {"multi-line line reaching past the end", Join({Head(3), U32(1), U32(2), pt})},
      {"rectangle short", Join({Head(4), pt})},
      {"ring count larger than the table", Join({Head(5), U32(2), U32(1), pt})},
      {"ring counts promising more points", Join({Head(5), U32(1), U32(2), pt})},
      {"ring counts leaving points over", Join({Head(5), U32(1), U32(1), pt, pt})},
      {"a ring of no points", Join({Head(5), U32(2), U32(0), U32(1), pt})},
      {"ring counts that add past 2^32",
       Join({Head(5), U32(2), U32(0x80000000), U32(0x80000000), pt})},
      {"ring count near 2^32", Join({Head(5), U32(0xFFFFFFFF), U32(1)})},
  };
  for (const Case& c : cases) {
    DataMapObjectValue v;
    EXPECT_THROW(v.SetFromBlob(c.blob.data(), static_cast<unsigned>(c.blob.size())), Error)
        << c.why;
    EXPECT_EQ(v.type, 0) << c.why;
  }
  DataMapObjectValue v;
  // A null pointer is refused whatever length comes with it, 0 included.
  EXPECT_THROW(v.SetFromBlob(nullptr, 4), Error);
  EXPECT_THROW(v.SetFromBlob(nullptr, 0), Error);
}

TEST(SpatialBlob, ReadingReplacesOnlyTheSelectedMember) {
  DataMapObjectValue v = PolygonValue({Square(0, 0, 1)});
  // The kinds have members of their own and share no storage, so the point and the polygon can be
  // seen to outlive the reading of a line.
  v.point = Point{5, 5};
  Bytes line = BlobOf(LineValue({{1, 1}, {2, 2}}));
  v.SetFromBlob(line.data(), static_cast<unsigned>(line.size()));
  EXPECT_EQ(v.type, DataMapObjectValue::kLine);
  EXPECT_EQ(v.polyline.count, 2u);
  EXPECT_EQ(v.point.x, 5);
  EXPECT_EQ(v.polygon.RingCount(), 1u);
}

TEST(SpatialBlob, WritingAValueThatClaimsMorePointsThanItHoldsFails) {
  DataMapObjectValue line = LineValue({{1, 1}});
  // Only the claimed count is raised, and one point is still stored: the writer has to compare the
  // two before it copies.
  line.polyline.count = 2;
  BlobData b;
  EXPECT_THROW(line.GetAsBlob(b, false), Error);
  DataMapObjectValue odd;
  // 9 lies outside the kinds 0 to 6, so there is no layout to write.
  odd.type = 9;
  BlobData c;
  EXPECT_THROW(odd.GetAsBlob(c, false), Error);
}

}  // namespace
}  // namespace KBT
