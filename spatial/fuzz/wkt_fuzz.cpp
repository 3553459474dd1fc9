// Feeds arbitrary text to the WKT reader and writes back whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "spatial/wkt.h"

// Turns the input into a WKT value and, if that succeeds, sends the value through the WKT writer
// and then through a blob and back. Errors thrown while writing are an accepted outcome and end
// the run normally.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  KBT::DataMapObjectValue value;
  KBT::Tstr<KBT::WChar> error;
  bool ok = KBT::ConvertFromWKT(value, KBT::Tstr<char>(text.c_str(), text.size()), error);
  if (!ok) return 0;
  try {
    KBT::Tstr<char> wkt;
    KBT::ConvertToWKT(value, wkt);
    KBT::BlobData blob;
    value.GetAsBlob(blob, false);
    KBT::DataMapObjectValue back;
    back.SetFromBlob(blob.data, static_cast<unsigned>(blob.length));
  } catch (const KBT::Error&) {
  }
  return 0;
}
