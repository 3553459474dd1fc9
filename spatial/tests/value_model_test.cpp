/*
 * Checks how spatial values and the point arrays and rings inside them behave when they are
 * copied, changed, closed and grouped. The tests run from the typed value and its accessors,
 * through the reference-counted arrays that lines, multi-points and polygons are stored in, to
 * ring closing, containment, the grouping of rings into outer rings and holes, and rectangles.
 * Values come from the shared builders, which already close rings, so a test that needs an open
 * ring or a wrong count sets it by hand. Expected failures are compared by message text through
 * MessageOf.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "spatial/data_map_object_value.h"
#include "spatial/group_rings.h"
#include "spatial/tests/spatial_test_support.h"

namespace KBT {
namespace {

using namespace testing_support;

// Turns the outcome of a call into a string, so success and failure can both be checked with
// EXPECT_EQ. Only Error is caught; another exception type leaves the helper and fails the test.
// The fixed text for success differs from the messages expected here, so a call that wrongly
// succeeds cannot pass as a refusal.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return Narrow(e.GetMessage());
  }
  return "(no error)";
}

TEST(ValueModel, NewValueHasNoTypeAndEveryAccessorRefuses) {
  DataMapObjectValue v;
  EXPECT_EQ(v.type, 0);
  const std::string wrong = "DataMapObjectValue: Attempt to get wrong type.";
  EXPECT_EQ(MessageOf([&] { v.GetPoint(); }), wrong);
  EXPECT_EQ(MessageOf([&] { v.GetPolyline(); }), wrong);
  EXPECT_EQ(MessageOf([&] { v.GetPolyPolyline(); }), wrong);
  EXPECT_EQ(MessageOf([&] { v.GetPolygon(); }), wrong);
  EXPECT_EQ(MessageOf([&] { v.GetMultiPoint(); }), wrong);
  // Five refused calls must not have selected a type as a side effect.
  EXPECT_EQ(v.type, 0);
}

// Runs the five accessors against a value of each kind, 30 calls in all, and expects exactly the
// one at index working to succeed.
TEST(ValueModel, AccessorsAnswerOnlyTheirOwnType) {
  struct Case {
    DataMapObjectValue value;
    int working;  // index into the accessor list below
  };
  // A rectangle has no accessor in the list, so its index is -1, which the loop from 0 to 4 never
  // meets: all five must refuse it.
  std::vector<Case> cases = {{PointValue(1, 2), 0},
                             {LineValue({{0, 0}, {1, 1}}), 1},
                             {MultiLineValue({{{0, 0}, {1, 1}}}), 2},
                             {PolygonValue({Square(0, 0, 1)}), 3},
                             {MultiPointValue({{1, 2}}), 4},
                             {RectangleValue(0, 1, 0, 1), -1}};
  for (Case& c : cases) {
    // The lambdas hold c by reference, so the list is rebuilt for each case and must not outlive
    // the loop body.
    std::vector<std::function<void()>> accessors = {
        [&] { c.value.GetPoint(); }, [&] { c.value.GetPolyline(); },
        [&] { c.value.GetPolyPolyline(); }, [&] { c.value.GetPolygon(); },
        [&] { c.value.GetMultiPoint(); }};
    for (int a = 0; a < static_cast<int>(accessors.size()); ++a) {
      std::string m = MessageOf(accessors[a]);
      if (a == c.working)
        EXPECT_EQ(m, "(no error)") << "type " << c.value.type;
      else
        EXPECT_EQ(m, "DataMapObjectValue: Attempt to get wrong type.") << "type " << c.value.type;
    }
  }
}

// Copying a line only adds a reference to the same point record; the split happens at the first
// write.
TEST(SharedPoints, CopySharesUntilOneSideWrites) {
  Polyline a = LineOf({{1, 1}, {2, 2}});
  Polyline b = a;
  EXPECT_TRUE(a.points.SharesWith(b.points));
  EXPECT_EQ(a.points.RefCount(), 2);

  // GetWritable finds two references and gives b a private copy before the push, which is why a
  // stays at 2 points while b has 3. MarkShareable ends the write access, so that later copies may
  // share the record again.
  b.points.GetWritable().push_back(Point{3, 3});
  b.points.MarkShareable();
  EXPECT_FALSE(a.points.SharesWith(b.points));
  EXPECT_EQ(a.points.RefCount(), 1);
  EXPECT_EQ(b.points.RefCount(), 1);
  EXPECT_EQ(a.points.Size(), 2u);
  EXPECT_EQ(b.points.Size(), 3u);
}

// While a reference from GetWritable is in use, its holder can change the array at any moment. A
// copy made then must not share the record, or the later push through writing would show up in b
// as well.
TEST(SharedPoints, CopyWhileWritingGetsItsOwnRecord) {
  Polyline a = LineOf({{1, 1}});
  std::vector<Point>& writing = a.points.GetWritable();
  Polyline b = a;  // made while a holds writable access
  EXPECT_FALSE(a.points.SharesWith(b.points));
  EXPECT_EQ(b.points.RefCount(), 1);
  EXPECT_FALSE(b.points.IsUnshareable());
  writing.push_back(Point{9, 9});
  EXPECT_EQ(b.points.Size(), 1u);
  // Once a gives up its write access, copying goes back to sharing, as c shows.
  a.points.MarkShareable();
  Polyline c = a;
  EXPECT_TRUE(a.points.SharesWith(c.points));
}

// Follows one record's count through release, reassignment and self-assignment. After the first
// release b is null, so the second has nothing to lower; if it lowered the count again, a would be
// left with 0 while still using the record.
TEST(SharedPoints, ReleaseLeavesTheHandleNullSoNothingIsReleasedTwice) {
  SharedPoints a;
  a.GetWritable().push_back(Point{1, 2});
  a.MarkShareable();
  SharedPoints b = a;
  b.Release();
  EXPECT_TRUE(b.IsNull());
  b.Release();  // a second release must not touch the shared record again
  EXPECT_EQ(a.RefCount(), 1);
  EXPECT_EQ(a.Size(), 1u);
  b = a;  // a null handle takes a record again
  EXPECT_EQ(a.RefCount(), 2);
  // Self-assignment must neither lose nor add a reference. An assignment that released its target
  // first could free the record it is about to take.
  SharedPoints& self = a;
  a = self;
  EXPECT_EQ(a.RefCount(), 2);
  // The temporary copy counts too: a, b and itself make 3.
  EXPECT_EQ(SharedPoints(b).RefCount(), 3);
}

// An item whose copy fails on demand, standing in for an allocation that fails
// while a shared array is being made private.
struct FragileItem {
  // One flag serves all items, so a test that sets it must clear it before the next copy that
  // should work.
  static bool fail;
  int v = 0;
  FragileItem() = default;
  FragileItem(const FragileItem& o) : v(o.v) {
    if (fail) throw std::runtime_error("copy failed");
  }
  FragileItem& operator=(const FragileItem&) = default;
};
bool FragileItem::fail = false;

// Making a private copy can fail halfway. The old record may be let go only after the copy has
// succeeded, or b would be left without valid points.
TEST(SharedPoints, WritableAccessThatCannotCopyKeepsTheSharedRecordAndLeaksNothing) {
  SharedArray<FragileItem> a;
  a.GetWritable().push_back(FragileItem());
  a.MarkShareable();
  SharedArray<FragileItem> b = a;
  // The flag is set only after the setup, because push_back copies its item too and would throw
  // there.
  FragileItem::fail = true;
  EXPECT_THROW(b.GetWritable(), std::runtime_error);
  FragileItem::fail = false;
  // The failed attempt leaves both handles on the record they shared (the
  // sanitizer build also sees that the private record was not lost).
  EXPECT_TRUE(a.SharesWith(b));
  EXPECT_EQ(a.RefCount(), 2);
  EXPECT_FALSE(b.IsUnshareable());
  // With copying possible again the same call succeeds and now separates b from a, which shows the
  // failed attempt left b usable.
  EXPECT_EQ(b.GetWritable().size(), 1u);
  EXPECT_FALSE(a.SharesWith(b));
}

// The two ways of copying differ. Construction takes over the unselected members as well, while
// assignment moves the type and the member it selects and leaves the target's other members as
// they were.
TEST(ValueModel, CopyConstructionCopiesEveryMemberAssignmentOnlyTheSelectedOne) {
  DataMapObjectValue source = PolygonValue({Square(0, 0, 1)});
  // The type stays kPolygon, so point and polyline are unselected here; their values serve to show
  // which copy carries them along.
  source.point = Point{7, 8};
  source.polyline = LineOf({{1, 1}, {2, 2}});

  DataMapObjectValue copy(source);
  EXPECT_EQ(copy.type, DataMapObjectValue::kPolygon);
  EXPECT_EQ(copy.point.x, 7);
  EXPECT_EQ(copy.polyline.count, 2u);
  EXPECT_TRUE(copy.polygon.points.SharesWith(source.polygon.points));
  EXPECT_EQ(copy.polygon.RingCount(), 1u);

  // Assigning a point to a polygon value changes the type and the point only.
  DataMapObjectValue target = PolygonValue({Square(0, 0, 1), Square(5, 5, 1)});
  target = PointValue(3, 4);
  EXPECT_EQ(target.type, DataMapObjectValue::kPoint);
  EXPECT_EQ(target.point.x, 3);
  EXPECT_EQ(target.point.y, 4);
  // The two old rings are still stored behind the new type, so code must go by type and not by
  // which members hold data.
  EXPECT_EQ(target.polygon.RingCount(), 2u);
}

// The assignment replaces b's single line with three, and giving a new content afterwards must not
// reach b.
TEST(ValueModel, MultiLineAssignmentKeepsLinesSeparate) {
  DataMapObjectValue a = MultiLineValue({{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}, {{4, 4}, {5, 5}}});
  DataMapObjectValue b = MultiLineValue({{{9, 9}, {8, 8}}});
  b = a;
  ASSERT_EQ(b.polypolyline.Count(), 3u);
  a = MultiLineValue({{{6, 6}, {7, 7}}});
  EXPECT_EQ(b.polypolyline.Count(), 3u);
  EXPECT_EQ(b.polypolyline.GetLine(2).GetPoint(1).x, 5);
  EXPECT_EQ(MessageOf([&] { b.polypolyline.GetLine(3); }), "Line is out of range in PolyPolyline");
}

TEST(Polyline, GetPointChecksTheArrayNotTheCount) {
  Polyline line = LineOf({{1, 1}, {2, 2}, {3, 3}});
  // The count now says 2 while the array still holds 3 points, so index 2 is accepted and index 3
  // refused. Code that wants only the counted points must stop at count itself.
  line.count = 2;
  EXPECT_EQ(line.GetPoint(2).x, 3);
  EXPECT_EQ(MessageOf([&] { line.GetPoint(3); }), "Point is out of range in Polyline");
  MultiPoint set;
  EXPECT_EQ(MessageOf([&] { set.GetPoint(0); }), "Point is out of range in MultiPoint");
}

// Cleaning up settles on the smaller of the two numbers. With 3 points and count 2 the array is
// cut to 2; with 2 points and count 5 the count falls to 2.
TEST(MultiPoint, CleanUpMakesArrayAndCountAgree) {
  MultiPoint set;
  set.Append(Point{1, 1});
  set.Append(Point{2, 2});
  set.Append(Point{3, 3});
  // This copy shares the point record until the clean-up, which has to separate before it cuts the
  // array.
  MultiPoint shared = set;
  set.count = 2;
  set.DoCleanUp();
  EXPECT_EQ(set.flag, 1);
  EXPECT_EQ(set.count, 2u);
  EXPECT_EQ(set.points.Size(), 2u);
  EXPECT_EQ(shared.points.Size(), 3u);  // the copy's points are its own
  set.count = 5;
  set.DoCleanUp();
  EXPECT_EQ(set.count, 2u);
}

// For each case, counts lists the expected points per surviving ring, closing point included, and
// points is their sum.
TEST(CloseRing, ClosesOpenRingsOnlyAndDropsShortRingsWithTheirEntry) {
  struct Case {
    const char* why;
    std::vector<Points> rings;
    std::vector<uint32_t> counts;
    uint32_t points;
  };
  const std::vector<Case> cases = {
      {"three open points get the first again", {{{0, 0}, {1, 0}, {1, 1}}}, {4}, 4},
      {"an already closed ring stays as it is", {{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}, {4}, 4},
      {"two points are dropped", {{{0, 0}, {1, 0}}}, {}, 0},
      {"one point is dropped", {{{5, 5}}}, {}, 0},
      {"a short ring between others takes its entry along",
       {Square(0, 0, 1), {{7, 7}, {8, 8}}, Square(5, 5, 1)},
       {5, 5},
       10},
      {"closed and open rings mixed",
       {{{0, 0}, {2, 0}, {2, 2}, {0, 0}}, {{5, 5}, {6, 5}, {6, 6}}},
       {4, 4},
       8},
  };
  for (const Case& c : cases) {
    Polygon p = PolygonOf(c.rings);
    EXPECT_EQ(RingCounts(p), c.counts) << c.why;
    EXPECT_EQ(p.count, c.points) << c.why;
    EXPECT_EQ(p.points.Size(), c.points) << c.why;
    EXPECT_EQ(p.open_ring, -1) << c.why;
    // Entries must lie end to end in the point array. With a short ring dropped between two
    // squares the entries start at 0 and 5, so the dropped points may leave no gap.
    uint32_t first = 0;
    for (const RingEntry& e : p.rings.Items()) {
      EXPECT_EQ(e.first, first) << c.why;
      EXPECT_EQ(p.GetPoint(e.first), p.GetPoint(e.first + e.count - 1)) << c.why;
      first += e.count;
    }
  }
}

// PolygonOf has already closed its ring and left open_ring at -1, so another call must not add a
// second closing point; an empty polygon stays empty too.
TEST(CloseRing, WithNoRingOpenChangesNothing) {
  Polygon p = PolygonOf({Square(0, 0, 1)});
  p.CloseRing();
  EXPECT_EQ(p.count, 5u);
  EXPECT_EQ(p.RingCount(), 1u);
  Polygon empty;
  empty.CloseRing();
  EXPECT_EQ(empty.count, 0u);
}

// The extracted ring is a polygon of its own whose indexes start again at 0: its point 0 is (1,1),
// which is point 5 in the source.
TEST(Polygon, GetRingGivesOneClosedRing) {
  Polygon p = PolygonOf({Square(0, 0, 4), Square(1, 1, 1)});
  PolygonBase ring = p.GetRing(1);
  EXPECT_EQ(ring.count, 5u);
  EXPECT_EQ(RingCounts(ring), std::vector<uint32_t>{5});
  EXPECT_EQ(ring.GetPoint(0).x, 1);
  EXPECT_EQ(MessageOf([&] { p.GetRing(2); }), "Point is out of range in Polyline");
}

TEST(Polygon, ContainsCountsTheBoundaryAsInside) {
  // The second square is a hole from 1 to 3. So (2,2) is outside, while (1,2) and (3,3) on the
  // hole's edge still count as inside, just like (0,2) on the outer edge.
  Polygon p = PolygonOf({Square(0, 0, 4), Square(1, 1, 2)});
  struct Case {
    Point p;
    bool inside;
  };
  const std::vector<Case> cases = {
      {{0.5, 0.5}, true}, {{2, 2}, false}, {{5, 5}, false}, {{0, 2}, true},   {{4, 4}, true},
      {{3.5, 2}, true},   {{1, 2}, true},  {{3, 3}, true},  {{-1, 2}, false}, {{2, 4.001}, false}};
  for (const Case& c : cases) EXPECT_EQ(p.Contains(c.p), c.inside) << c.p.x << " " << c.p.y;
}

// The numbers are ring positions in the input order. holes runs parallel to outers: holes[i] lists
// the rings cut out of outers[i], so both have the same length.
struct GroupCase {
  const char* why;
  std::vector<Points> rings;
  std::vector<uint32_t> outers;
  std::vector<std::vector<uint32_t>> holes;
};

TEST(GroupRings, SplitsRingsIntoOuterRingsAndHoles) {
  // B and A cross so that each holds the other's first two points strictly inside.
  const Points a = Square(0, 0, 4);
  // At y = 0 this shape reaches from x = -1 to 5, so it holds (0,0) and (4,0) of a, while its own
  // (1,2) and (3,2) lie within a's 0 to 4.
  const Points b = {{1, 2}, {3, 2}, {8, -3}, {-4, -3}};
  const std::vector<GroupCase> cases = {
      {"no rings", {}, {}, {}},
      {"two disjoint rings", {Square(0, 0, 1), Square(5, 5, 1)}, {0, 1}, {{}, {}}},
      {"a hole", {Square(0, 0, 4), Square(1, 1, 1)}, {0}, {{1}}},
      {"hole listed first", {Square(1, 1, 1), Square(0, 0, 4)}, {1}, {{0}}},
      {"depth two: the innermost ring stands alone",
       {Square(0, 0, 10), Square(1, 1, 8), Square(2, 2, 6)},
       {0, 2},
       {{1}, {}}},
      {"depth three, innermost first: each hole belongs to the ring right around it",
       {Square(3, 3, 4), Square(2, 2, 6), Square(1, 1, 8), Square(0, 0, 10)},
       {1, 3},
       {{0}, {2}}},
      {"two holes in one of two polygons",
       {Square(0, 0, 10), Square(20, 0, 5), Square(1, 1, 1), Square(5, 5, 1)},
       {0, 1},
       {{2, 3}, {}}},
      {"a hole touching its outer ring at its first point",
       {Square(0, 0, 4), {{0, 2}, {2, 1}, {2, 3}}},
       {0},
       {{1}}},
      {"polygons touching at a corner", {Square(0, 0, 1), Square(1, 1, 1)}, {0, 1}, {{}, {}}},
      {"duplicate rings: the first is the outer ring",
       {Square(0, 0, 4), Square(0, 0, 4)},
       {0},
       {{1}}},
      {"three copies of one ring end",
       {Square(0, 0, 4), Square(0, 0, 4), Square(0, 0, 4)},
       {0, 1, 2},
       {{}, {}, {}}},
      {"rings that hold each other: the first is the outer ring", {a, b}, {0}, {{1}}},
      {"the same pair the other way round", {b, a}, {0}, {{1}}},
  };
  for (const GroupCase& c : cases) {
    RingGroups g = GroupRings(PolygonOf(c.rings));
    EXPECT_EQ(g.outers, c.outers) << c.why;
    EXPECT_EQ(g.holes, c.holes) << c.why;
    // Outer rings and holes together must number as many as the input rings, so that none is lost
    // or listed twice.
    size_t written = g.outers.size();
    for (const auto& h : g.holes) written += h.size();
    EXPECT_EQ(written, c.rings.size()) << c.why;
  }
}

TEST(GroupRings, DuplicateRingsThatAreHolesOfTheSameRingEnd) {
  // Two copies of a hole inside one outer ring, and a ring nested in both copies.
  RingGroups g =
      GroupRings(PolygonOf({Square(0, 0, 10), Square(2, 2, 4), Square(2, 2, 4), Square(3, 3, 1)}));
  // Checks only that all 4 rings are accounted for and ring 0 comes first, leaving open how the
  // duplicates are divided.
  size_t written = g.outers.size();
  for (const auto& h : g.holes) written += h.size();
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(g.outers.front(), 0u);
}

TEST(GroupRings, WorksOnACopyAndRefusesRingsOfOnePoint) {
  DataMapObjectValue v = PolygonValue({Square(0, 0, 4)});
  // Grouping normalizes the polygon it works on. The result carries that copy, with normalized at
  // 1, while the caller's value stays at 0.
  RingGroups g = GroupRings(v.polygon);
  EXPECT_EQ(g.polygon.normalized, 1);
  EXPECT_EQ(v.polygon.normalized, 0);
  EXPECT_EQ(g.RingPoints(0).size(), 5u);

  // A ring of one point (built without CloseRing) cannot be tested for containment.
  Polygon open;
  open += Point{1, 1};
  EXPECT_EQ(MessageOf([&] { GroupRings(open); }), "Point is out of range in Polyline");
}

// A new rectangle has its x bounds the wrong way round, 1 to -1, which marks it as empty without a
// separate flag.
TEST(Rectangle, EmptyUntilGivenBounds) {
  Rectangle r;
  EXPECT_TRUE(r.IsEmpty());
  EXPECT_EQ(r.bounds.x_min, 1);
  EXPECT_EQ(r.bounds.x_max, -1);
  EXPECT_EQ(r.bounds.y_min, -1);
  EXPECT_EQ(r.bounds.y_max, 1);
  // x runs from 0 to 4 and y from 0 to 2, so the area is 4 * 2 = 8; the polygon made from the
  // rectangle must give the same.
  r.bounds = RectangleBase{0, 4, 0, 2};
  EXPECT_FALSE(r.IsEmpty());
  EXPECT_TRUE(r.Contains(Point{1, 1}));
  EXPECT_FALSE(r.Contains(Point{5, 1}));
  EXPECT_DOUBLE_EQ(r.GetArea(true), 8);
  Polygon around(r.GetPolygon());
  EXPECT_DOUBLE_EQ(around.GetArea(true), 8);
  EXPECT_TRUE(around.Contains(Point{1, 1}));
}

}  // namespace
}  // namespace KBT
