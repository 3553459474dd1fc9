// Feeds arbitrary text to the GeoJSON exports and writes back what they accept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "spatial/geojson_exports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  TestIsGeoJSON(text.c_str());
  void* blob = nullptr;
  unsigned length = 0;
  ConvertFromGeoJSON(text.c_str(), &blob, &length);
  if (blob) {
    const char* json = ConvertToGeoJSON(blob, static_cast<int>(length));
    std::free(const_cast<char*>(json));
    std::free(blob);
  }
  return 0;
}
