/*
 * Converts in both directions between json-c trees and DataMapObjectValue, with spatial blobs as
 * the outer form. For reading, Parse must come first: it keeps the tree and the root's type, and
 * NextBlob then turns one geometry per call into a blob. WriteGeometry is static and goes the
 * other way without touching that state. Errors travel as exceptions, so half-built trees are held
 * in JsonPtr until a parent or the caller takes them over.
 */
#include "spatial/geojson_util.h"

#include <json-c/json.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "recordlib/wide_text.h"
#include "spatial/group_rings.h"
#include "spatial/spatial_error.h"

namespace KBT {

namespace {

// Gives up one reference, which frees a tree that has no other owner. Elements already added to a
// parent go with the parent and must not be held in a JsonPtr as well.
struct JsonRelease {
  void operator()(json_object* o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonRelease>;

constexpr const char* kUnsupported =
    "GeoJsonUtil: Unsupported geometry type detected. Feature gets NULL geometry assigned.";

// ASCII comparison without case, the same whatever the process locale.
bool SameNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    // The shorter string's NUL differs from the other's character, so the loop ends here before it
    // can run past either end.
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

// Calls visit(name, value) for each member of an object in order until it returns false.
template <typename Visit>
void ForEachMember(json_object* object, Visit visit) {
  if (!json_object_is_type(object, json_type_object)) return;
  json_object_iterator it = json_object_iter_begin(object);
  json_object_iterator end = json_object_iter_end(object);
  while (!json_object_iter_equal(&it, &end)) {
    if (!visit(json_object_iter_peek_name(&it), json_object_iter_peek_value(&it))) return;
    json_object_iter_next(&it);
  }
}

// The first member of that name, compared without case; null when there is none.
json_object* Member(json_object* object, const char* name) {
  // json-c represents a JSON null as a null pointer, so a member holding null looks the same as a
  // missing one. The search still stops at it: a later member of the same name is not considered.
  json_object* found = nullptr;
  ForEachMember(object, [&](const char* key, json_object* value) {
    if (!SameNoCase(key, name)) return true;
    found = value;
    return false;
  });
  return found;
}

bool IsArray(json_object* o) {
  return json_object_is_type(o, json_type_array);
}

json_object* Coordinates(json_object* geometry, const char* kind) {
  json_object* coordinates = Member(geometry, "coordinates");
  if (!coordinates) {
    std::string text =
        std::string("GeoJsonUtil:Invalid ") + kind + " object. Missing coordinates member.";
    ThrowSpatialError(text.c_str());
  }
  return coordinates;
}

// One position: false when it is not an array; 2 or 3 numbers (the third dropped).
bool ReadRawPoint(json_object* position, Point* p) {
  // A value that is no array is left to the caller to report, while an array of the wrong size or
  // with wrong elements throws from here.
  if (!IsArray(position)) return false;
  size_t n = json_object_array_length(position);
  if (n != 2 && n != 3)
    ThrowSpatialError("GeoJsonUtil:Invalid coord dimension. Only 2D and 3D supported.");
  double v[2];
  for (size_t i = 0; i < 2; ++i) {
    json_object* e = json_object_array_get_idx(position, i);
    // json_object_get_double would also convert a string such as "1.5", so the type is checked
    // first. A null element fails this test too.
    if (!json_object_is_type(e, json_type_double) && !json_object_is_type(e, json_type_int)) {
      ThrowSpatialError(
          i == 0 ? "GeoJsonUtil:Invalid X coordinate. Type is not double or integer for @1"
                 : "GeoJsonUtil:Invalid Y coordinate. Type is not double or integer for @1",
          json_object_to_json_string(position));
    }
    v[i] = json_object_get_double(e);
  }
  p->x = v[0];
  p->y = v[1];
  return true;
}

void PointOrFail(json_object* position, Point* p, const char* who) {
  if (!ReadRawPoint(position, p)) ThrowSpatialError("@1: raw point parsing failure.", who);
}

// Builds a Polyline or a MultiPoint from an array of positions; `add` hides their different Append
// signatures. A value that is no array gives an empty line rather than an error, but one bad
// position inside an array fails the whole geometry.
template <typename Line, typename Add>
Line ReadPositions(json_object* array, const char* who, Add add) {
  Line line;
  if (!IsArray(array)) return line;
  size_t n = json_object_array_length(array);
  for (size_t i = 0; i < n; ++i) {
    Point p;
    PointOrFail(json_object_array_get_idx(array, i), &p, who);
    add(line, p);
  }
  return line;
}

// With is_coordinates the value is already the bare array, as inside a MultiLineString; otherwise
// it is a geometry object whose "coordinates" member is looked up.
Polyline ReadLineString(json_object* value, bool is_coordinates) {
  json_object* array = is_coordinates ? value : Coordinates(value, "LineString");
  return ReadPositions<Polyline>(array, "GeoJsonUtil:LineString",
                                 [](Polyline& l, const Point& p) { l.Append(p, false); });
}

// Appends to the polygon without clearing it, so a MultiPolygon can call this once for each of its
// polygons and collect their rings in one flat list.
void ReadRings(json_object* rings, Polygon& polygon, const char* who) {
  if (!IsArray(rings)) return;
  size_t n = json_object_array_length(rings);
  for (size_t r = 0; r < n; ++r) {
    json_object* ring = json_object_array_get_idx(rings, r);
    if (IsArray(ring)) {
      size_t m = json_object_array_length(ring);
      for (size_t i = 0; i < m; ++i) {
        Point p;
        PointOrFail(json_object_array_get_idx(ring, i), &p, who);
        polygon += p;
      }
    }
    // Ends the ring for each entry of the array, so that the points of the next entry do not run
    // on into this one.
    polygon.CloseRing();
  }
}

// Coordinates are formatted here rather than by json-c, so the text has six
// decimals whatever the process locale. A NaN or an infinity has no JSON
// form ("nan" is no JSON reader's number): the value cannot be converted.
json_object* NewCoordinate(double v) {
  if (!std::isfinite(v))
    ThrowSpatialError(
        "GeoJsonUtil:Invalid coordinate. A NaN or infinite value has no GeoJSON form.");
  std::string text = FormatFixed(v, 6);
  // json-c prints the given text instead of formatting v itself. A null result from a failed
  // allocation is caught by AddOrFail.
  return json_object_new_double_s(v, text.c_str());
}

// json-c reads an integer literal that does not fit 64 bits as the nearest
// 64-bit bound (100000000000000000000 as 18446744073709551615). Such a literal
// gets ".0" appended, so that json-c reads it as a double, the one it denotes.
// Strings and comments (which json-c allows) are passed over. Returns false
// when no literal needed it; `inserted` gets the position of each insertion
// in the rewritten text.
bool WidenLongIntegers(const char* text, size_t n, std::string* out,
                       std::vector<size_t>* inserted) {
  // Digits of the largest magnitudes json-c keeps: 2^63 for negative literals,
  // 2^64 - 1 for the others.
  static const std::string kNegativeBound = "9223372036854775808";
  static const std::string kPositiveBound = "18446744073709551615";
  // Compares digit strings without converting them: leading zeros go first, then the longer one is
  // larger, and at equal length byte order is numeric order. 18446744073709551616 has 20 digits
  // like the positive bound and differs in the last, 6 against 5, so it is beyond; the bound
  // itself is not.
  auto beyond = [](const char* digits, size_t count, const std::string& bound) {
    while (count > 1 && *digits == '0') ++digits, --count;
    if (count != bound.size()) return count > bound.size();
    return std::memcmp(digits, bound.data(), count) > 0;
  };
  // End of the input already copied to `out`. Text is copied only when a literal needs widening,
  // so ordinary input costs no copy.
  size_t copied = 0;
  for (size_t i = 0; i < n;) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      // A backslash skips the character after it, so an escaped quote does not end the string. An
      // unterminated string takes the scan to the end of the text.
      for (++i; i < n && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && (text[i + 1] == '*' || text[i + 1] == '/')) {
      const char* end = text[i + 1] == '*' ? "*/" : "\n";
      const char* found = std::strstr(text + i + 2, end);
      i = found ? static_cast<size_t>(found - text) + std::strlen(end) : n;
      continue;
    }
    const bool negative = c == '-' && i + 1 < n && text[i + 1] >= '0' && text[i + 1] <= '9';
    if (!negative && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    const size_t first = negative ? i + 1 : i;
    size_t last = first;
    while (last < n && text[last] >= '0' && text[last] <= '9') ++last;
    // A fraction or an exponent already makes json-c read a double, so 1e30 or
    // 100000000000000000000.5 stays as it is.
    const bool integer = last >= n || (text[last] != '.' && text[last] != 'e' && text[last] != 'E');
    if (integer && beyond(text + first, last - first, negative ? kNegativeBound : kPositiveBound)) {
      out->append(text + copied, last - copied);
      // Taken before the ".0" is appended, so it is the offset of the dot in the rewritten text,
      // which Parse needs to correct error offsets.
      inserted->push_back(out->size());
      out->append(".0");
      copied = last;
    }
    // The rest of the number (fraction, exponent) holds no literal of its own.
    i = last;
    while (i < n && std::strchr("0123456789.+-eE", text[i]) && text[i] != 0) ++i;
  }
  if (inserted->empty()) return false;
  out->append(text + copied, n - copied);
  return true;
}

// Takes over the element in every case: the array owns it on success, and on failure it is
// released here. A null element counts as a failed allocation, so callers can pass a constructor's
// result straight in.
void AddOrFail(json_object* array, json_object* element) {
  if (!element || json_object_array_add(array, element) != 0) {
    json_object_put(element);
    throw std::bad_alloc();
  }
}

json_object* NewArray() {
  json_object* a = json_object_new_array();
  if (!a) throw std::bad_alloc();
  return a;
}

// The second coordinate can throw when it is not finite; the JsonPtr then frees the array along
// with the first.
json_object* PositionOf(const Point& p) {
  JsonPtr a(NewArray());
  AddOrFail(a.get(), NewCoordinate(p.x));
  AddOrFail(a.get(), NewCoordinate(p.y));
  return a.release();
}

template <typename Line>
json_object* PositionsOfLine(const Line& line) {
  JsonPtr a(NewArray());
  for (uint32_t i = 0; i < line.count; ++i) AddOrFail(a.get(), PositionOf(line.GetPoint(i)));
  return a.release();
}

json_object* PositionsOfRing(const std::vector<Point>& ring) {
  JsonPtr a(NewArray());
  for (const Point& p : ring) AddOrFail(a.get(), PositionOf(p));
  return a.release();
}

// Takes over the value as AddOrFail does, while the object stays with the caller. json-c writes
// members in the order they were added, which is why callers add "type" before "coordinates".
void AddMember(json_object* object, const char* name, json_object* value) {
  if (!value || json_object_object_add(object, name, value) != 0) {
    json_object_put(value);
    throw std::bad_alloc();
  }
}

}  // namespace

GeoJsonUtil::~GeoJsonUtil() {
  // geometries_ points into this tree and holds no reference of its own, so it needs no release.
  json_object_put(root_);
}

GeoJsonUtil::Type GeoJsonUtil::GeoJsonType(json_object* value) {
  if (!json_object_is_type(value, json_type_object)) return kNone;
  Type code = kNone;
  // The first "type" member decides. If it is null or names nothing in the table, the result stays
  // kNone even when a later "type" would match.
  ForEachMember(value, [&](const char* key, json_object* member) {
    if (!SameNoCase(key, "type")) return true;
    if (!member) return false;
    // For a member that is no string json-c returns its JSON text, so a type of 5 is compared as
    // "5" and matches no name.
    const char* text = json_object_get_string(member);
    if (!text) return false;
    static const struct {
      const char* name;
      Type code;
    } kNames[] = {{"Point", kPoint},
                  {"LineString", kLineString},
                  {"Polygon", kPolygon},
                  {"MultiPoint", kMultiPoint},
                  {"MultiLineString", kMultiLineString},
                  {"MultiPolygon", kMultiPolygon},
                  {"GeometryCollection", kGeometryCollection},
                  {"Feature", kFeature},
                  {"FeatureCollection", kFeatureCollection}};
    for (const auto& n : kNames)
      if (SameNoCase(text, n.name)) code = n.code;
    return false;
  });
  return code;
}

void GeoJsonUtil::Parse(const char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  std::string widened;
  std::vector<size_t> inserted;
  if (WidenLongIntegers(text, n, &widened, &inserted)) {
    // From here `text` points into `widened`, which therefore has to live until the parse is over.
    text = widened.c_str();
    n = widened.size();
  }
  json_tokener* tok = json_tokener_new();
  if (!tok) throw std::bad_alloc();
  // The tokener takes an int length, so longer text is refused before the cast could change its
  // value. Text that stops in the middle of a value ends in a "continue" state, which is not
  // success and is reported as an error below.
  json_object* root = n > INT_MAX ? nullptr : json_tokener_parse_ex(tok, text, static_cast<int>(n));
  json_tokener_error state = n > INT_MAX ? json_tokener_error_size : json_tokener_get_error(tok);
  size_t offset = json_tokener_get_parse_end(tok);
  json_tokener_free(tok);
  // The offset is told in the caller's text, without the inserted ".0"s.
  size_t shift = 0;
  // Positions and offset both refer to the rewritten text. With ".0" inserted at 21, an offset of
  // 30 becomes 28; an offset of 22 lies inside the insertion and loses just 1, giving 21.
  for (size_t at : inserted)
    if (offset > at) shift += std::min<size_t>(offset - at, 2);
  offset -= shift;
  if (state != json_tokener_success) {
    json_object_put(root);
    Tstr<WChar> what = ConvertToWString(json_tokener_error_desc(state));
    Tstr<WChar> where(FormatInt(static_cast<long long>(offset)).c_str());
    throw Error(MSG_NoXL("GeoJSON parsing Error: @1 at offset @2", what.c_str(), where.c_str()));
  }
  // The earlier tree is dropped only now, so a syntax error leaves the previous document and its
  // progress in place. A new tree must also reset geometries_, which would otherwise point into
  // the freed one.
  json_object_put(root_);
  root_ = root;
  geometries_ = nullptr;
  items_ = 1;
  produced_ = 0;
  root_type_ = GeoJsonType(root_);
  // Relies on the order of the enum: kNone and kFeatureCollection, at its two ends, are refused.
  // The new tree has been stored by then.
  if (root_type_ < kPoint || root_type_ > kFeature) ThrowSpatialError(kUnsupported);
}

DataMapObjectValue GeoJsonUtil::ReadGeometry(json_object* value) {
  DataMapObjectValue result;
  switch (GeoJsonType(value)) {
    case kPoint: {
      Point p;
      // Unlike the line and polygon kinds, a Point whose coordinates are no array is an error,
      // since there is no empty point to return.
      PointOrFail(Coordinates(value, "Point"), &p, "GeoJsonUtil:Point");
      result.type = DataMapObjectValue::kPoint;
      result.point = p;
      break;
    }
    case kLineString:
      result.polyline = ReadLineString(value, false);
      result.type = DataMapObjectValue::kLine;
      break;
    case kMultiPoint:
      result.multipoint =
          ReadPositions<MultiPoint>(Coordinates(value, "MultiPoint"), "GeoJsonUtil:MultiPoint",
                                    [](MultiPoint& m, const Point& p) { m.Append(p); });
      result.type = DataMapObjectValue::kMultiPoint;
      break;
    case kMultiLineString: {
      json_object* lines = Coordinates(value, "MultiLineString");
      if (IsArray(lines)) {
        size_t n = json_object_array_length(lines);
        for (size_t i = 0; i < n; ++i)
          result.polypolyline.Add(ReadLineString(json_object_array_get_idx(lines, i), true));
      }
      result.type = DataMapObjectValue::kMultiLine;
      break;
    }
    case kPolygon:
      ReadRings(Coordinates(value, "Polygon"), result.polygon, "GeoJsonUtil:Polygon");
      result.type = DataMapObjectValue::kPolygon;
      break;
    // There is no separate value kind for this, so the rings of every polygon go into one Polygon.
    // WriteGeometry works out the grouping again with GroupRings.
    case kMultiPolygon: {
      json_object* polygons = Coordinates(value, "MultiPolygon");
      if (IsArray(polygons)) {
        size_t n = json_object_array_length(polygons);
        for (size_t i = 0; i < n; ++i)
          ReadRings(json_object_array_get_idx(polygons, i), result.polygon,
                    "GeoJsonUtil:MultiPolygon");
      }
      result.type = DataMapObjectValue::kPolygon;
      break;
    }
    default:
      // Also reached by a collection or Feature nested inside a GeometryCollection, and by a null
      // entry there.
      ThrowSpatialError(kUnsupported);
  }
  return result;
}

DataMapObjectValue GeoJsonUtil::ReadFeature(json_object* value) {
  DataMapObjectValue result;
  std::vector<json_object*> geometries;
  ForEachMember(value, [&](const char* key, json_object* member) {
    // A null geometry is skipped, so such a Feature gives a value of type kNone, as does one
    // without the member.
    if (member && SameNoCase(key, "geometry")) geometries.push_back(member);
    return true;
  });
  // With several "geometry" members the last one wins, yet each is read, so a malformed earlier
  // one still throws.
  for (json_object* g : geometries) result = ReadGeometry(g);
  return result;
}

void GeoJsonUtil::NextBlob(void** out, unsigned* length) {
  *length = 0;
  // For a root other than a collection items_ is 1, so the second call ends here.
  if (produced_ == items_) return;
  DataMapObjectValue value;
  switch (root_type_) {
    case kPoint:
    case kLineString:
    case kMultiLineString:
    case kPolygon:
    case kMultiPoint:
    case kMultiPolygon:
      value = ReadGeometry(root_);
      break;
    case kGeometryCollection: {
      // Parse leaves items_ at 1, and the real count is learned on the first call. An empty array
      // makes it 0, equal to produced_, so this call and later ones return nothing.
      if (produced_ == 0) {
        geometries_ = Member(root_, "geometries");
        if (!IsArray(geometries_)) {
          geometries_ = nullptr;
          ThrowSpatialError(
              "GeoJsonUtil:Invalid GeometryCollection object. Missing geometries member.");
        }
        size_t n = json_object_array_length(geometries_);
        items_ = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
        if (produced_ == items_) return;
      }
      if (!geometries_) ThrowSpatialError(kUnsupported);
      // produced_ is the index of the next entry and moves on only after its blob is complete, so
      // an entry that throws is tried again by the next call.
      value = ReadGeometry(json_object_array_get_idx(geometries_, static_cast<size_t>(produced_)));
      break;
    }
    case kFeature:
      value = ReadFeature(root_);
      break;
    default:
      ThrowSpatialError(kUnsupported);
  }
  BlobData blob;
  value.GetAsBlob(blob, false);
  if (blob.length > UINT_MAX) ThrowSpatialError("Internal Error: spatial blob too large.");
  *length = static_cast<unsigned>(blob.length);
  *out = blob.Detach();
  ++produced_;
}

json_object* GeoJsonUtil::WriteGeometry(const void* blob, unsigned length) {
  JsonPtr result(json_object_new_object());
  if (!result) return nullptr;
  DataMapObjectValue value;
  // Throws for a malformed blob; `result` then frees the new object.
  value.SetFromBlob(blob, length);
  json_object* o = result.get();
  switch (value.type) {
    case DataMapObjectValue::kPoint:
      AddMember(o, "type", json_object_new_string("Point"));
      AddMember(o, "coordinates", PositionOf(value.point));
      break;
    case DataMapObjectValue::kLine:
      AddMember(o, "type", json_object_new_string("LineString"));
      AddMember(o, "coordinates", PositionsOfLine(value.polyline));
      break;
    case DataMapObjectValue::kMultiLine: {
      JsonPtr lines(NewArray());
      for (size_t i = 0; i < value.polypolyline.Count(); ++i) {
        // Each line is built while `lines` still owns the earlier ones, so a coordinate that is
        // not finite in the third line frees the first two.
        const Polyline line = value.polypolyline.GetLine(i);
        AddOrFail(lines.get(), PositionsOfLine(line));
      }
      AddMember(o, "type", json_object_new_string("MultiLineString"));
      AddMember(o, "coordinates", lines.release());
      break;
    }
    case DataMapObjectValue::kPolygon: {
      const RingGroups groups = GroupRings(value.polygon);
      // A polygon without rings leaves the object with no members.
      if (groups.RingCount() == 0) break;
      const bool multi = groups.outers.size() > 1;
      JsonPtr all(NewArray());
      for (size_t k = 0; k < groups.outers.size(); ++k) {
        // A Polygon is a list of rings and a MultiPolygon a list of such lists, so the extra level
        // is created only for several outer rings. Two outers, the first with one hole, give
        // [[outer, hole], [outer]]; a single outer with that hole gives [outer, hole].
        JsonPtr one(multi ? NewArray() : nullptr);
        json_object* target = multi ? one.get() : all.get();
        // GeoJSON takes the first ring as the exterior and the others as holes, so the outer ring
        // has to be added before its holes.
        AddOrFail(target, PositionsOfRing(groups.RingPoints(groups.outers[k])));
        for (uint32_t hole : groups.holes[k])
          AddOrFail(target, PositionsOfRing(groups.RingPoints(hole)));
        if (multi) AddOrFail(all.get(), one.release());
      }
      AddMember(o, "type", json_object_new_string(multi ? "MultiPolygon" : "Polygon"));
      AddMember(o, "coordinates", all.release());
      break;
    }
    case DataMapObjectValue::kMultiPoint:
      if (!value.multipoint.flag) value.multipoint.DoCleanUp();
      AddMember(o, "type", json_object_new_string("MultiPoint"));
      AddMember(o, "coordinates", PositionsOfLine(value.multipoint));
      break;
    // kNone and kRectangle end here and give an object without members.
    default:
      break;
  }
  return result.release();
}

}  // namespace KBT
