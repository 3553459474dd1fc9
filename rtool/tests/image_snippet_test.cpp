/*
 * Builds small images in memory, passes them to the snippet builder and compares the returned
 * markup or the error text. One test pins the whole frame, a second only the end where the width
 * stands, and the last two cover refused input. The images hold just enough header for type and
 * width detection, with no pixel data.
 */
#include "rtool/image_snippet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/image_text.h"
#include "platform/md5.h"
#include "recordlib/error.h"
#include "rtool/tests/untouchable_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// PNG stores its integers with the high byte first: 800 is written as 00 00 03 20.
void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// Writes signature, IHDR, an optional pHYs and IEND. The checksums are left zero, so these tests
// rely on the builder reading the chunks without verifying them. A negative perMetre leaves pHYs
// out, while 0 writes it with zero density, which is a separate case.
Bytes Png(uint32_t width, int32_t perMetre) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Put32(b, 13);
  b.insert(b.end(), {'I', 'H', 'D', 'R'});
  Put32(b, width);
  Put32(b, 10);
  b.insert(b.end(), {8, 2, 0, 0, 0});
  Put32(b, 0);
  if (perMetre >= 0) {
    Put32(b, 9);
    b.insert(b.end(), {'p', 'H', 'Y', 's'});
    Put32(b, static_cast<uint32_t>(perMetre));
    Put32(b, static_cast<uint32_t>(perMetre));
    // Unit 1 means per metre: 11811 per metre is about 300 dpi, so 800 pixels become 800 * 96 /
    // 300 = 256.
    b.push_back(1);
    Put32(b, 0);
  }
  Put32(b, 0);
  b.insert(b.end(), {'I', 'E', 'N', 'D'});
  Put32(b, 0);
  return b;
}

// The encoded text and its digest, from the same helpers the snippet uses, so
// this test fixes the snippet's frame and not the encoding's bytes.
std::pair<std::string, std::string> Encode(const Bytes& image) {
  char* text = nullptr;
  int n = KBT::EncodeImageText(image.data(), static_cast<int>(image.size()), &text);
  std::string enc(text, static_cast<size_t>(n));
  KBT::FreeImageText(text);
  MD5 md5;
  md5.update(enc.data(), static_cast<unsigned>(enc.size()));
  md5.finalize();
  auto hex = md5.hex_digest();
  return {enc, std::string(hex.c_str(), hex.Length())};
}

// An empty width means that none is given, which leaves the builder to derive one from the image.
std::string Snippet(const Bytes& image, const char* width = "") {
  KBT::Tstr<char> s = KBT::BuildImageSnippet(image.data(), static_cast<uint32_t>(image.size()),
                                             KBT::Tstr<char>(width));
  return std::string(s.c_str(), s.Length());
}

TEST(BuildImageSnippet, FrameByteForByte) {
  Bytes png = Png(800, 11811);
  auto [enc, md5] = Encode(png);
  // The digest is taken over the encoded text, not the image bytes, and serves as id and as both
  // src values. olen counts the raw bytes and enclen the encoded ones.
  std::string expected = "<encsection id=\"" + md5 + ".PNG\" ftype=\"PNG\" src=\"" + md5 +
                         "\" olen=\"" + std::to_string(png.size()) + "\" enclen=\"" +
                         std::to_string(enc.size()) + "\">" + enc + "</encsection><img src=\"" +
                         md5 + ".PNG\"  width=\"256\" />";
  EXPECT_EQ(Snippet(png), expected);
}

TEST(BuildImageSnippet, WidthAttribute) {
  struct Case {
    const char* why;
    Bytes image;
    const char* width;
    std::string tail;  // what follows the image's src attribute
  };
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'};
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  // The signature is followed at once by an empty IEND chunk, so the type is recognised but there
  // is no width to read.
  Bytes noIhdr = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0, 'I', 'E', 'N', 'D'};
  const std::vector<Case> cases = {
      {"PNG 800 pixels at 300 dpi", Png(800, 11811), "", "\"  width=\"256\" />"},
      {"PNG without pHYs", Png(800, -1), "", "\"  width=\"800\" />"},
      {"PNG with 0 per metre counts as 96 dpi", Png(800, 0), "", "\"  width=\"800\" />"},
      {"PNG without IHDR: no width attribute", noIhdr, "", "\" />"},
      {"given width wins", Png(800, 11811), "99", "\"  width=\"99\" />"},
      {"JPEG has no width of its own", jpeg, "", "\" />"},
      {"GIF with a given width", gif, "12", "\"  width=\"12\" />"},
  };
  for (const auto& c : cases) {
    std::string s = Snippet(c.image, c.width);
    // Guards the subtraction below, which would wrap to a huge offset if the snippet were shorter
    // than the tail.
    ASSERT_GE(s.size(), c.tail.size()) << c.why;
    EXPECT_EQ(s.substr(s.size() - c.tail.size()), c.tail) << c.why;
    // The closing tag is 13 characters long, so the image tag must follow it with nothing between.
    EXPECT_EQ(s.find("<img src=\""), s.find("</encsection>") + 13) << c.why;
  }
}

TEST(BuildImageSnippet, TypeAndSizeErrors) {
  struct Case {
    Bytes bytes;
    const char16_t* message;
  };
  // Three bytes are too few to count as an image at all; five get as far as the type check. There
  // GIF87a and a JPEG whose fourth byte is E1 are refused, unlike the GIF89a and E0 headers used
  // above.
  const Case cases[] = {
      {{0x89, 'P', 'N'}, u"Blob does not appear to be an image."},
      {{'G', 'I', 'F', '8', '9'}, u"Blob is not a recognized image type."},
      {{'G', 'I', 'F', '8', '7', 'a'}, u"Blob is not a recognized image type."},
      {{0xFF, 0xD8, 0xFF, 0xE1, 0, 0}, u"Blob is not a recognized image type."},
  };
  for (const auto& c : cases) {
    try {
      Snippet(c.bytes);
      ADD_FAILURE() << "no error";
    } catch (const KBT::Error& e) {
      auto m = e.GetMessage();
      EXPECT_EQ(std::u16string(m.c_str(), m.Length()), c.message);
    }
  }
}

// An image whose text is longer than the encoder's int can count (from
// 1,610,612,734 bytes on) is refused as too large before any byte past its
// header is read; the length is never wrapped into a lack of memory.
TEST(BuildImageSnippet, AnImageWhoseTextPassesAnIntIsTooLarge) {
  const Bytes header = Png(100, -1);
  // The last count does not fit an int either: converted to one it would become -1.
  for (uint32_t count : {1610612734u, 1700000000u, 2147483647u, 4294967295u}) {
    UntouchableBytes image(count);
    ASSERT_TRUE(image.OpenHead(4096)) << count;
    // The header is 45 bytes (8 signature, 25 IHDR, 12 IEND), well inside the 4096 opened for
    // writing.
    std::copy(header.begin(), header.end(), static_cast<uint8_t*>(image.get()));
    try {
      KBT::BuildImageSnippet(image.get(), count, KBT::Tstr<char>(""));
      ADD_FAILURE() << count << ": encoded";
    } catch (const KBT::Error& e) {
      auto m = e.GetMessage();
      EXPECT_EQ(std::u16string(m.c_str(), m.Length()),
                u"Internal Error in BuildImageSnippet: the image is too large to encode.")
          << count;
    }
  }
}

}  // namespace
