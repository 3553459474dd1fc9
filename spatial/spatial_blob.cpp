// The spatial blob: how a DataMapObjectValue is stored in a "SpatialObj" field
// and handed to callers of the GeoJSON exports.
//
// All integers are unsigned 32-bit little-endian; every coordinate is an IEEE-754
// double stored as its 64 bits, little-endian. A point is x then y (16 bytes).
//
//   offset 0  2 bytes  magic 'V' 'S' (0x56 0x53)
//   offset 2  1 byte   layout version, 1
//   offset 3  1 byte   kind: 0 none, 1 point, 2 line, 3 multi-line, 4 rectangle,
//                      5 polygon, 6 multi-point
//   offset 4  body, by kind:
//     0  nothing
//     1  the point
//     2  n, then n points (the line's points 0 to count - 1)
//     6  n, then n points (the set's points 0 to count - 1)
//     3  L (number of lines), then for each line: n, then its n points
//     4  the rectangle's four bounds, in member order (x_min, x_max, y_min, y_max)
//     5  R (number of rings), then R ring point counts (each at least 1), then the
//        points of every ring, ring after ring (as many as the counts add up to)
//
// The blob ends exactly where its body ends. A reader refuses, before it
// allocates anything, every blob whose magic, version or kind is unknown, whose
// counts promise more bytes than follow, whose ring counts are zero or do not add
// up to the points that follow, or that has bytes left over; such a blob may come
// from a damaged record or file or from any caller of the exports.
#include <cstring>
#include <limits>

#include "spatial/data_map_object_value.h"
#include "spatial/spatial_error.h"

namespace KBT {

namespace {

constexpr uint8_t kMagic0 = 0x56;
constexpr uint8_t kMagic1 = 0x53;
constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderBytes = 4;
constexpr size_t kPointBytes = 16;

class BlobWriter {
 public:
  explicit BlobWriter(BlobData& out) : out_(out) {}

  void Header(int32_t kind) {
    uint8_t bytes[kHeaderBytes] = {kMagic0, kMagic1, kVersion, static_cast<uint8_t>(kind)};
    out_.Add(bytes, sizeof bytes);
  }
  void U32(uint32_t v) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    out_.Add(bytes, sizeof bytes);
  }
  void F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    out_.Add(bytes, sizeof bytes);
  }
  void Pt(const Point& p) {
    F64(p.x);
    F64(p.y);
  }

 private:
  BlobData& out_;
};

[[noreturn]] void Damaged(const char* why) {
  ThrowSpatialError("Invalid spatial object blob: @1.", why);
}

class BlobReader {
 public:
  BlobReader(const uint8_t* p, size_t n) : p_(p), left_(n) {}

  size_t Left() const { return left_; }
  uint8_t U8() {
    Need(1);
    uint8_t v = *p_;
    Skip(1);
    return v;
  }
  uint32_t U32() {
    Need(4);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p_[i]) << (8 * i);
    Skip(4);
    return v;
  }
  double F64() {
    Need(8);
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(p_[i]) << (8 * i);
    Skip(8);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  Point Pt() {
    Point p;
    p.x = F64();
    p.y = F64();
    return p;
  }
  // A count of items of at least `item_bytes` each, checked against what is left.
  uint32_t Count(size_t item_bytes) {
    uint32_t n = U32();
    if (static_cast<uint64_t>(n) * item_bytes > left_) Damaged("a count reaches past the end");
    return n;
  }
  void Need(size_t n) const {
    if (n > left_) Damaged("it ends too early");
  }

 private:
  void Skip(size_t n) {
    p_ += n;
    left_ -= n;
  }
  const uint8_t* p_;
  size_t left_;
};

std::vector<Point> ReadPoints(BlobReader& in, uint32_t n) {
  std::vector<Point> points;
  points.reserve(n);
  for (uint32_t i = 0; i < n; ++i) points.push_back(in.Pt());
  return points;
}

template <typename Line>
void WriteLinePoints(BlobWriter& out, const Line& line) {
  out.U32(line.count);
  for (uint32_t i = 0; i < line.count; ++i) out.Pt(line.GetPoint(i));
}

template <typename Line>
Line LineOf(std::vector<Point> points) {
  Line line;
  line.count = static_cast<uint32_t>(points.size());
  line.points.GetWritable() = std::move(points);
  line.points.MarkShareable();
  return line;
}

}  // namespace

void DataMapObjectValue::GetAsBlob(BlobData& out, bool) const {
  BlobWriter w(out);
  switch (type) {
    case kNone:
      w.Header(type);
      break;
    case kPoint:
      w.Header(type);
      w.Pt(point);
      break;
    case kLine:
      w.Header(type);
      WriteLinePoints(w, polyline);
      break;
    case kMultiPoint:
      w.Header(type);
      WriteLinePoints(w, multipoint);
      break;
    case kMultiLine: {
      if (polypolyline.Count() > std::numeric_limits<uint32_t>::max())
        ThrowSpatialError("Line is out of range in PolyPolyline");
      w.Header(type);
      w.U32(static_cast<uint32_t>(polypolyline.Count()));
      for (size_t i = 0; i < polypolyline.Count(); ++i) WriteLinePoints(w, polypolyline.GetLine(i));
      break;
    }
    case kRectangle:
      w.Header(type);
      w.F64(rectangle.bounds.x_min);
      w.F64(rectangle.bounds.x_max);
      w.F64(rectangle.bounds.y_min);
      w.F64(rectangle.bounds.y_max);
      break;
    case kPolygon: {
      const std::vector<RingEntry>& table = polygon.rings.Items();
      w.Header(type);
      w.U32(static_cast<uint32_t>(table.size()));
      uint64_t total = 0;
      for (const RingEntry& entry : table) {
        w.U32(entry.count);
        total += entry.count;
      }
      if (total > polygon.points.Size()) ThrowSpatialError("Point is out of range in Polyline");
      for (uint64_t i = 0; i < total; ++i) w.Pt(polygon.points.Items()[i]);
      break;
    }
    default: {
      std::string code = std::to_string(type);
      ThrowSpatialError("Unknown spatial object type @1.", code.c_str());
    }
  }
}

void DataMapObjectValue::SetFromBlob(const void* blob, unsigned length) {
  if (!blob) Damaged("no data");
  BlobReader in(static_cast<const uint8_t*>(blob), length);
  if (in.Left() < kHeaderBytes) Damaged("it ends too early");
  if (in.U8() != kMagic0 || in.U8() != kMagic1) Damaged("not a spatial blob");
  if (in.U8() != kVersion) Damaged("unknown layout version");
  const int32_t kind = in.U8();

  // Everything is read into locals first, so a refused blob changes nothing.
  Point one;
  Polyline line;
  MultiPoint set;
  PolyPolyline lines;
  RectangleBase bounds;
  Polygon rings;
  switch (kind) {
    case kNone:
      break;
    case kPoint:
      one = in.Pt();
      break;
    case kLine:
      line = LineOf<Polyline>(ReadPoints(in, in.Count(kPointBytes)));
      break;
    case kMultiPoint:
      set = LineOf<MultiPoint>(ReadPoints(in, in.Count(kPointBytes)));
      break;
    case kMultiLine: {
      uint32_t n = in.Count(4);
      lines.lines.reserve(n);
      for (uint32_t i = 0; i < n; ++i)
        lines.Add(LineOf<Polyline>(ReadPoints(in, in.Count(kPointBytes))));
      break;
    }
    case kRectangle:
      bounds.x_min = in.F64();
      bounds.x_max = in.F64();
      bounds.y_min = in.F64();
      bounds.y_max = in.F64();
      break;
    case kPolygon: {
      uint32_t n = in.Count(4);
      std::vector<RingEntry> table(n);
      uint64_t total = 0;
      for (RingEntry& entry : table) {
        entry.count = in.U32();
        if (entry.count == 0) Damaged("a ring has no points");
        entry.first = static_cast<uint32_t>(total);
        total += entry.count;
        if (total * kPointBytes > in.Left()) Damaged("the rings reach past the end");
      }
      if (total * kPointBytes != in.Left()) Damaged("the rings do not account for every point");
      std::vector<Point> points = ReadPoints(in, static_cast<uint32_t>(total));
      for (const Point& p : points) rings.bounds.Extend(p);
      rings.count = static_cast<uint32_t>(total);
      rings.points.GetWritable() = std::move(points);
      rings.points.MarkShareable();
      rings.rings.GetWritable() = std::move(table);
      rings.rings.MarkShareable();
      break;
    }
    default:
      Damaged("unknown kind");
  }
  if (in.Left() != 0) Damaged("bytes are left over");

  type = kind;
  switch (kind) {
    case kPoint:
      point = one;
      break;
    case kLine:
      polyline = line;
      break;
    case kMultiPoint:
      multipoint = set;
      break;
    case kMultiLine:
      polypolyline = std::move(lines);
      break;
    case kRectangle:
      rectangle.bounds = bounds;
      break;
    case kPolygon:
      polygon = rings;
      break;
    default:
      break;
  }
}

}  // namespace KBT
