#include "rtool/image_boundaries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

Bytes PngChunk(const char* type, const Bytes& data) {
  Bytes b;
  Put32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), type, type + 4);
  b = b + data;
  Put32(b, 0x12345678);  // the CRC is not looked at
  return b;
}

// A PNG whose image data holds what a search for the end would stop at: the
// IEND type and its CRC, and PNG's signature.
Bytes Png(uint8_t shade = 0) {
  Bytes ihdr;
  Put32(ihdr, 3);
  Put32(ihdr, 2);
  ihdr = ihdr + Bytes{8, 2, 0, 0, 0};
  Bytes data = Text("IEND") + Bytes{0xAE, 0x42, 0x60, 0x82, 0x89, 'P', 'N', 'G', shade};
  return Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A} + PngChunk("IHDR", ihdr) +
         PngChunk("IDAT", data) + PngChunk("IEND", {});
}

Bytes JpegSegment(uint8_t code, const Bytes& body) {
  const size_t n = body.size() + 2;
  return Bytes{0xFF, code, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)} + body;
}

// A baseline JPEG in JFIF form with an Exif thumbnail (a whole JPEG, SOI to
// EOI, inside APP1) and entropy-coded data holding stuffed FF bytes, restart
// markers and fill bytes before its end.
Bytes Jpeg(uint8_t shade = 0) {
  const Bytes thumbnail = Bytes{0xFF, 0xD8} + JpegSegment(0xDB, Bytes(65, 1)) +
                          JpegSegment(0xDA, {1, 1, 0, 0, 63, 0}) + Bytes{0x11, 0x22, 0xFF, 0xD9};
  return Bytes{0xFF, 0xD8} + JpegSegment(0xE0, Text("JFIF") + Bytes{0, 1, 1, 0, 0, 1, 0, 1, 0, 0}) +
         JpegSegment(0xE1, Text("Exif") + Bytes{0, 0} + thumbnail) +
         JpegSegment(0xDB, Bytes(65, 2)) + JpegSegment(0xC0, {8, 0, 2, 0, 3, 1, 1, 0x11, 0}) +
         JpegSegment(0xC4, Bytes(20, 0)) + JpegSegment(0xDA, {1, 1, 0, 0, 63, 0}) +
         Bytes{shade, 0xFF, 0x00, 0xD9, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF, 0xFF, 0xD9};
}

// A progressive JPEG: two scans with a table between them.
Bytes ProgressiveJpeg() {
  return Bytes{0xFF, 0xD8} + JpegSegment(0xC2, {8, 0, 2, 0, 3, 1, 1, 0x11, 0}) +
         JpegSegment(0xDA, {1, 1, 0, 0, 0, 0}) + Bytes{0x01, 0xFF, 0x00, 0x02} +
         JpegSegment(0xC4, Bytes(20, 0)) + JpegSegment(0xDA, {1, 1, 0, 1, 63, 0}) +
         Bytes{0x03, 0xFF, 0xD9};
}

// A GIF whose extension and image data hold the trailer byte 3B.
Bytes Gif(const char* version = "89a") {
  Bytes b = Text(std::string("GIF") + version) + Bytes{3, 0, 2, 0, 0x80, 0, 0};  // 2-colour table
  b = b + Bytes{0, 0, 0, 0x3B, 0x3B, 0x3B};
  b = b + Bytes{0x21, 0xF9, 4, 0x3B, 0, 0, 0, 0};                       // graphic control
  b = b + Bytes{0x2C, 0, 0, 0, 0, 3, 0, 2, 0, 0x81} + Bytes(12, 0x3B);  // local 4 colours
  b = b + Bytes{2, 3, 0x3B, 0x3B, 0x3B, 1, 0x3B, 0};                    // LZW data
  return b + Bytes{0x3B};
}

std::vector<size_t> Split(const Bytes& b) {
  return KBT::SplitImages(b.data(), b.size());
}

TEST(ImageBoundaries, EachKnownKindEndsWhereItsStructureEnds) {
  const struct {
    const char* what;
    Bytes image;
  } cases[] = {
      {"png", Png()},         {"jpeg", Jpeg()},       {"progressive jpeg", ProgressiveJpeg()},
      {"gif89a", Gif("89a")}, {"gif87a", Gif("87a")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KBT::ImageLength(c.image.data(), c.image.size()), c.image.size()) << c.what;
    // Whatever follows is not looked at.
    const Bytes longer = c.image + Text("after");
    EXPECT_EQ(KBT::ImageLength(longer.data(), longer.size()), c.image.size()) << c.what;
    // Every cut short is no image yet, and nothing is read past the cut.
    for (size_t n = 0; n < c.image.size(); ++n) {
      const Bytes cut(c.image.begin(), c.image.begin() + n);
      EXPECT_EQ(KBT::ImageLength(cut.data(), cut.size()), 0u) << c.what << " cut at " << n;
    }
  }
}

TEST(ImageBoundaries, BrokenStructuresHaveNoEnd) {
  Bytes badChunkType = Png();
  badChunkType[8 + 4 + 4 + 13 + 4 + 5] = '1';  // the IDAT type
  Bytes hugeChunk = Png();
  hugeChunk[8 + 25] = 0x80;  // the IDAT length above 2^31 - 1
  Bytes shortSegment = Jpeg();
  shortSegment[5] = 1;  // the APP0 length below 2
  Bytes noMarker = Jpeg();
  noMarker[2 + 18] = 0x00;  // where the APP1 marker's FF belongs
  Bytes badGifBlock = Gif();
  badGifBlock[13 + 6] = 0x00;  // neither image, extension nor trailer
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"png chunk type not letters", badChunkType},
      {"png chunk length too large", hugeChunk},
      {"jpeg segment length below 2", shortSegment},
      {"jpeg marker missing", noMarker},
      {"jpeg second SOI", Bytes{0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xD9}},
      {"gif unknown block", badGifBlock},
      {"nothing known", Text("%PDF-1.4 not an image")},
      {"empty", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KBT::ImageLength(c.bytes.data(), c.bytes.size()), 0u) << c.what;
}

TEST(ImageBoundaries, ImagesBackToBackAreSplitApart) {
  const Bytes png = Png(), jpeg = Jpeg(), gif = Gif();
  const Bytes cutPng(png.begin(), png.begin() + 30);
  const Bytes junk = Text("not an image");
  const struct {
    const char* what;
    Bytes bytes;
    std::vector<size_t> pieces;
  } cases[] = {
      {"nothing", {}, {}},
      {"one png", png, {png.size()}},
      {"three pngs", png + Png(1) + Png(2), {png.size(), png.size(), png.size()}},
      {"jpegs with thumbnails", jpeg + Jpeg(1), {jpeg.size(), jpeg.size()}},
      {"each kind",
       png + jpeg + gif + ProgressiveJpeg() + Gif("87a"),
       {png.size(), jpeg.size(), gif.size(), ProgressiveJpeg().size(), gif.size()}},
      {"an image cut short after a whole one", png + cutPng, {png.size(), cutPng.size()}},
      // Bytes that start no image stay where they are.
      {"bytes behind the last image", png + junk, {png.size() + junk.size()}},
      {"bytes between images", png + junk + png, {2 * png.size() + junk.size()}},
      {"bytes before an image", junk + png, {junk.size() + png.size()}},
      {"an image cut short", cutPng, {cutPng.size()}},
      {"the start of a jpeg only", png + Bytes{0xFF, 0xD8}, {png.size() + 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.bytes), c.pieces) << c.what;
}

TEST(ImageBoundaries, ManyImagesInOneStream) {
  Bytes all;
  std::vector<size_t> want;
  for (int i = 0; i < 60; ++i) {
    const Bytes image = i % 3 == 0   ? Png(static_cast<uint8_t>(i))
                        : i % 3 == 1 ? Jpeg(static_cast<uint8_t>(i))
                                     : Gif();
    all = all + image;
    want.push_back(image.size());
  }
  EXPECT_EQ(Split(all), want);
}

}  // namespace
