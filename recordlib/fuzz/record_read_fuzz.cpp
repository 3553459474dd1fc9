// Reads records of a layout from arbitrary bytes (RecordInfo::Read, as the
// stream and temp-file readers do) and calls every getter of every field.
//
// Input: byte 0 the field count (1 to 8); three bytes per field (type, size,
// scale); then the stream of records.
//
// Holds: a record read consumes exactly its complete size and no more; its
// bytes hold a whole record and no shorter prefix does; the getters read only
// inside the record's bytes (they run on an exact-size copy, so the sanitizer
// sees any read past it); a value set from what a getter gave, once converted,
// reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "recordlib/error.h"
#include "recordlib/fuzz/fuzz_support.h"
#include "recordlib/record.h"
#include "recordlib/record_info.h"

namespace {

using KBT::E_FieldType;
using KBT::FieldBase;
using KBT::RecordData;
using KBT::RecordInfo;
using KBT::Tstr;
using KBT::WChar;

void Require(bool ok, const char* what, const FieldBase& field) {
  if (ok) return;
  std::fprintf(stderr, "field type %d: ", static_cast<int>(field.GetFieldType()));
  FuzzSupport::Fail(what);
}

// Bytes from memory with the stream contract: all n bytes, or an Error.
class MemoryStream {
 public:
  MemoryStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int Read(void* buffer, unsigned n) {
    if (n > size_ - position_) throw KBT::Error("short read");
    if (n) std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return static_cast<int>(n);
  }
  size_t Position() const { return position_; }
  size_t Left() const { return size_ - position_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

struct WideValue {
  bool isNull;
  Tstr<WChar> text;
};

WideValue GetWide(const FieldBase& f, const RecordData* r) {
  KBT::WStringVal w = f.GetAsWString(r);
  if (w.isNull) return {true, Tstr<WChar>()};
  return {false, Tstr<WChar>(w.value.data, w.value.length)};
}

void SetWide(const FieldBase& f, KBT::Record* r, const WideValue& v) {
  if (v.isNull)
    f.SetNull(r);
  else
    f.SetFromString(r, v.text.c_str(), v.text.Length());
}

bool Same(const WideValue& a, const WideValue& b) {
  return a.isNull == b.isNull && (a.isNull || a.text == b.text);
}

// A value taken as text and stored again is normalised by one pass: the
// second pass changes nothing.
void ConvertTwice(const RecordInfo& layout, const RecordData* r) {
  auto first = layout.CreateRecord();
  auto second = layout.CreateRecord();
  for (unsigned i = 0; i < layout.NumFields(); ++i) {
    const FieldBase& f = *layout.GetField(i);
    // Blob and spatial values have no text form to store.
    if (f.GetFieldType() == KBT::E_FT_SpatialObj || f.GetFieldType() == KBT::E_FT_Blob) continue;
    WideValue once, twice;
    try {
      SetWide(f, first.get(), GetWide(f, r));
      once = GetWide(f, first->GetRecord());
      SetWide(f, second.get(), once);
      twice = GetWide(f, second->GetRecord());
    } catch (const KBT::Error&) {
      Require(false, "a getter's text does not store", f);
    }
    Require(Same(once, twice), "a converted value changed on the second pass", f);
  }
}

bool BuildLayout(const uint8_t*& data, size_t& size, RecordInfo& layout) {
  if (size < 1) return false;
  unsigned count = 1 + data[0] % 8;
  ++data, --size;
  for (unsigned i = 0; i < count; ++i) {
    if (size < 3) return false;
    E_FieldType type = static_cast<E_FieldType>(1 + data[0] % 17);
    int size1 = data[1];
    int scale = data[2] % 32;
    if (type == KBT::E_FT_V_String || type == KBT::E_FT_V_WString || type == KBT::E_FT_Blob)
      size1 *= 1024;
    data += 3, size -= 3;
    char name[8];
    std::snprintf(name, sizeof name, "f%u", i);
    try {
      layout.AddField(KBT::WStringNoCase(Tstr<WChar>(name)), type, size1, scale);
    } catch (const KBT::Error&) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RecordInfo layout;
  if (!BuildLayout(data, size, layout)) return 0;
  auto record = layout.CreateRecord();
  MemoryStream stream(data, size);
  for (int n = 0; n < 64 && stream.Left() > 0; ++n) {
    size_t before = stream.Position();
    try {
      layout.Read(stream, record.get());
    } catch (const KBT::Error&) {
      break;
    }
    FuzzSupport::Require(stream.Position() - before == record->TotalSize(),
                         "a record read consumed other than its size");
    auto copy = FuzzSupport::CheckRecord(layout, *record);
    const RecordData* r = reinterpret_cast<const RecordData*>(copy.get());
    ConvertTwice(layout, r);
  }
  return 0;
}
