/*
 * Tests two readers of raw image bytes: PngDisplayWidth, which scales a PNG's pixel width to 96
 * dpi by its stored density, and DetectImageType, which names a format from its first bytes. Small
 * helpers assemble PNG images chunk by chunk, so a case can leave out, reorder or damage a chunk.
 * A width of 0 means that no usable IHDR was found, while trouble after a good IHDR leaves the
 * plain pixel width.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rtool/image_snippet.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the most significant byte first, as PNG stores its integers: 800 becomes 00 00 03 20.
void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// A chunk with a declared length that may differ from its data (damage).
void Chunk(Bytes& b, const char* type, const Bytes& data, int64_t declared = -1) {
  // The parameter is 64 bits wide so that -1 can mean "use the real size" while a length such as
  // 0xFFFFFFF8 stays positive.
  Put32(b, declared < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(declared));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data.begin(), data.end());
  Put32(b, 0);  // CRC, not checked
}

Bytes Signature() {
  return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
}

Bytes Ihdr(uint32_t width) {
  Bytes d;
  Put32(d, width);
  Put32(d, 600);
  for (uint8_t x : {8, 2, 0, 0, 0}) d.push_back(x);
  return d;
}

// Both axes get the same density. Unit 1 means per metre; unit 0 gives only the pixel aspect
// ratio.
Bytes Phys(uint32_t perUnit, uint8_t unit) {
  Bytes d;
  Put32(d, perUnit);
  Put32(d, perUnit);
  d.push_back(unit);
  return d;
}

uint32_t Width(const Bytes& png) {
  return KBT::PngDisplayWidth(png.data(), png.data() + png.size());
}

TEST(PngDisplayWidth, ScalesByDensityPerMetre) {
  struct Case {
    const char* why;
    Bytes png;
    uint32_t width;
  };
  auto make = [](std::vector<std::pair<const char*, Bytes>> chunks) {
    Bytes b = Signature();
    for (auto& c : chunks) Chunk(b, c.first, c.second);
    return b;
  };
  // 11811 pixels per metre is 300 dpi, so 800 pixels show as 800 * 96 / 300 = 256. At 1 per metre
  // the widest image would exceed 32 bits, so the result stops at 4294967295.
  const std::vector<Case> cases = {
      {"300 dpi", make({{"IHDR", Ihdr(800)}, {"pHYs", Phys(11811, 1)}, {"IEND", {}}}), 256},
      {"no pHYs", make({{"IHDR", Ihdr(800)}, {"IEND", {}}}), 800},
      {"pHYs unit 0 (aspect only)", make({{"IHDR", Ihdr(800)}, {"pHYs", Phys(11811, 0)}}), 800},
      {"pHYs of 0 per metre counts as 96 dpi", make({{"IHDR", Ihdr(800)}, {"pHYs", Phys(0, 1)}}),
       800},
      {"chunks between",
       make({{"IHDR", Ihdr(800)}, {"tEXt", Bytes(40, 'x')}, {"pHYs", Phys(11811, 1)}}), 256},
      {"no IHDR: unknown", make({{"tEXt", Bytes(3, 'x')}, {"IEND", {}}}), 0},
      {"pHYs before IHDR stops the walk", make({{"pHYs", Phys(11811, 1)}, {"IHDR", Ihdr(800)}}), 0},
      {"tiny density saturates", make({{"IHDR", Ihdr(0xFFFFFFFF)}, {"pHYs", Phys(1, 1)}}),
       4294967295u},
      {"signature only", Signature(), 0},
      {"shorter than a signature", Bytes{0x89, 'P', 'N'}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Width(c.png), c.width) << c.why;
}

// Damaged images are read only inside their bytes; ASan checks the "inside".
TEST(PngDisplayWidth, DamagedChunksNeverReadPastTheEnd) {
  struct Case {
    const char* why;
    Bytes png;
    uint32_t width;
  };
  std::vector<Case> cases;
  {
    Bytes b = Signature();
    Chunk(b, "IHDR", Ihdr(800));
    // 0xFFFFFFF8 + 12 is 4 in 32 bits, which would move the walk into this chunk's own header
    // instead of ending it.
    Chunk(b, "tEXt", {}, 0xFFFFFFF8);  // length + 12 overflows 32 bits
    Chunk(b, "pHYs", Phys(11811, 1));
    cases.push_back({"length plus 12 wraps", b, 800});
  }
  {
    Bytes b = Signature();
    Chunk(b, "IHDR", Ihdr(800));
    // Adding 12 to this length does not wrap, so only a comparison with the bytes left can stop
    // the walk.
    Chunk(b, "tEXt", {}, 0x7FFFFFFF);
    cases.push_back({"length past the end", b, 800});
  }
  {
    Bytes b = Signature();
    // Written by hand because Chunk appends four CRC bytes, which would fill in the rest of the
    // width.
    Put32(b, 13);
    b.insert(b.end(), {'I', 'H', 'D', 'R', 0, 0});  // data cut inside the width
    cases.push_back({"IHDR cut short", b, 0});
  }
  {
    Bytes b = Signature();
    Chunk(b, "IHDR", Ihdr(800));
    Put32(b, 9);
    b.insert(b.end(), {'p', 'H', 'Y', 's', 0, 0, 0x2E, 0x23});  // 11811 cut before the unit
    cases.push_back({"pHYs cut short", b, 800});
  }
  {
    Bytes b = Signature();
    Chunk(b, "IHDR", Ihdr(800));
    b.insert(b.end(), {0, 0, 0});  // a partial chunk header
    cases.push_back({"partial header", b, 800});
  }
  for (auto& c : cases) {
    // A heap copy of exactly the image's bytes, so any overrun is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.png.size()]);
    // The vector may own spare capacity behind its last byte, where an overrun could go unnoticed.
    std::copy(c.png.begin(), c.png.end(), exact.get());
    EXPECT_EQ(KBT::PngDisplayWidth(exact.get(), exact.get() + c.png.size()), c.width) << c.why;
  }
}

TEST(DetectImageType, ByLeadingBytes) {
  struct Case {
    std::string bytes;
    const char* type;
  };
  // The JPEG samples contain a zero byte, so their lengths are given; a plain literal would end
  // after four bytes.
  const Case cases[] = {
      {std::string("\x89PNG\r\n", 6), "PNG"},
      {std::string("\xFF\xD8\xFF\xE0\0\x10", 6), "JPEG"},
      {std::string("\xFF\xD8\xFF\xE1\0\x10", 6), nullptr},  // EXIF JPEG is not recognised
      {"GIF89a", "GIF"},
      {"GIF87a", nullptr},
      {"GIF89", nullptr},  // five bytes of "GIF89a"
      {"abc", nullptr},
  };
  for (const auto& c : cases) {
    const char* t = KBT::DetectImageType(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    if (c.type)
      EXPECT_STREQ(t, c.type) << c.bytes;
    else
      EXPECT_EQ(t, nullptr) << c.bytes;
  }
}

}  // namespace
