// Feeds arbitrary bytes to the spatial blob reader and, for what it accepts, to
// every writer: nothing may crash, leak or read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "spatial/data_map_object_value.h"
#include "spatial/geojson_exports.h"
#include "spatial/wkt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so that any read past the end is caught.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  KBT::DataMapObjectValue value;
  try {
    value.SetFromBlob(bytes.get(), static_cast<unsigned>(size));
  } catch (const KBT::Error&) {
    return 0;
  }
  try {
    KBT::Tstr<char> wkt;
    KBT::ConvertToWKT(value, wkt);
    KBT::DataMapObjectValue back;
    KBT::Tstr<KBT::WChar> error;
    KBT::ConvertFromWKT(back, wkt, error);
  } catch (const KBT::Error&) {
  }
  const char* json = ConvertToGeoJSON(bytes.get(), static_cast<int>(size));
  if (json) {
    void* blob = nullptr;
    unsigned length = 0;
    ConvertFromGeoJSON(json, &blob, &length);
    std::free(blob);
  }
  std::free(const_cast<char*>(json));
  return 0;
}
