/*
 * Works out how wide a PNG shows at 96 dots per inch, and names an image's type from its leading
 * bytes. The width comes from a walk over the chunks that takes pixels from IHDR and density from
 * pHYs, stopping at pHYs or at a chunk that does not fit; without an IHDR the result is 0.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rtool/image_snippet.h"

namespace KBT {

namespace {
uint32_t LoadBigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
}  // namespace

uint32_t PngDisplayWidth(const uint8_t* begin, const uint8_t* end) {
  if (!begin || !end || end - begin < 8) return 0;
  const uint8_t* p = begin + 8;
  bool haveWidth = false;
  uint32_t pixels = 0;
  double dpi = 96.0;
  // All bounds are checked as remaining byte counts, so a huge chunk length
  // can neither overflow a pointer nor send the walk outside the image.
  while (p < end) {
    size_t left = static_cast<size_t>(end - p);
    if (left < 8) break;
    uint64_t length = LoadBigEndian32(p);
    const uint8_t* type = p + 4;
    const uint8_t* data = p + 8;
    uint64_t dataLeft = left - 8;
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (length < 4 || dataLeft < 4) break;
      pixels = LoadBigEndian32(data);
      haveWidth = true;
    } else if (std::memcmp(type, "pHYs", 4) == 0) {
      if (length >= 9 && dataLeft >= 9 && data[8] == 1) {
        uint32_t perMetre = LoadBigEndian32(data);
        // Pixels per metre to dots per inch: 11811 gives about 300, so 600 pixels become 192.
        if (perMetre != 0) dpi = perMetre * 0.0254;
      }
      break;
    }
    // The 12 bytes are the chunk's length, type and checksum.
    if (length + 12 > left) break;
    p += length + 12;
  }
  if (!haveWidth) return 0;
  double width = pixels * 96.0 / dpi + 0.5;
  // Converting a double beyond the uint32_t range is undefined, so it is capped first.
  if (width >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(width);
}

const char* DetectImageType(const void* bytes, uint32_t count) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  if (!b || count < 4) return nullptr;
  if (b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47) return "PNG";
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && b[3] == 0xE0) return "JPEG";
  // The check above guarantees only four bytes.
  if (count >= 6 && std::memcmp(b, "GIF89a", 6) == 0) return "GIF";
  return nullptr;
}

}  // namespace KBT
