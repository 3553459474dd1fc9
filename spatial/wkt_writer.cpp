/*
 * Turns a spatial value into WKT text. ConvertToWKT chooses the form by the value's type, and the
 * helpers append to one local string that replaces the caller's text at the very end, so an error
 * thrown on the way leaves that text as it was. Polygons first go through GroupRings, which sorts
 * their rings into outer rings with their holes.
 */
#include "recordlib/wide_text.h"
#include "spatial/group_rings.h"
#include "spatial/wkt.h"

namespace KBT {

namespace {

void AppendPoint(std::string& out, const Point& p) {
  out += FormatFixed(p.x, 6);
  out += ' ';
  out += FormatFixed(p.y, 6);
}

// A template because polylines and multipoints both come here; it needs only count and GetPoint.
template <typename Line>
void AppendLinePoints(std::string& out, const Line& line) {
  for (uint32_t i = 0; i < line.count; ++i) {
    if (i > 0) out += ',';
    AppendPoint(out, line.GetPoint(i));
  }
}

void AppendRing(std::string& out, const std::vector<Point>& ring) {
  for (size_t i = 0; i < ring.size(); ++i) {
    if (i > 0) out += ',';
    AppendPoint(out, ring[i]);
  }
}

// The number of outer rings picks the keyword. One outer A with a hole H gives "POLYGON
// ((A),(H))"; two outers A and B give "MULTIPOLYGON (((A)),((B)))", with one more bracket level
// around each outer and its holes.
void AppendPolygon(std::string& out, const PolygonBase& polygon) {
  const RingGroups groups = GroupRings(polygon);
  if (groups.RingCount() == 0) return;
  const bool multi = groups.outers.size() > 1;
  out += multi ? "MULTIPOLYGON (" : "POLYGON (";
  for (size_t o = 0; o < groups.outers.size(); ++o) {
    out += o == 0 ? "(" : ",(";
    if (multi) out += '(';
    AppendRing(out, groups.RingPoints(groups.outers[o]));
    for (uint32_t hole : groups.holes[o]) {
      out += "),(";
      AppendRing(out, groups.RingPoints(hole));
    }
    out += ')';
    if (multi) out += ')';
  }
  out += ')';
}

}  // namespace

void ConvertToWKT(DataMapObjectValue value, Tstr<char>& text) {
  std::string out;
  switch (value.type) {
    case DataMapObjectValue::kPoint:
      out = "POINT (";
      AppendPoint(out, value.point);
      out += ')';
      break;
    case DataMapObjectValue::kLine:
      out = "LINESTRING (";
      AppendLinePoints(out, value.polyline);
      out += ')';
      break;
    case DataMapObjectValue::kMultiLine:
      out = "MULTILINESTRING (";
      for (size_t i = 0; i < value.polypolyline.Count(); ++i) {
        out += i == 0 ? "(" : ",(";
        const Polyline line = value.polypolyline.GetLine(i);
        AppendLinePoints(out, line);
        out += ')';
      }
      out += ')';
      break;
    case DataMapObjectValue::kPolygon:
      AppendPolygon(out, value.polygon);
      break;
    case DataMapObjectValue::kMultiPoint:
      // Has to come before the points are written, since both count and points are read
      // afterwards.
      if (!value.multipoint.flag) value.multipoint.DoCleanUp();
      out = "MULTIPOINT (";
      AppendLinePoints(out, value.multipoint);
      out += ')';
      break;
    default:
      break;
  }
  text = Tstr<char>(out.c_str(), out.size());
}

}  // namespace KBT
