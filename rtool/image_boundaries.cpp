/*
 * Finds where a PNG, JPEG or GIF ends by walking its structure, and cuts a run of images into
 * pieces on that basis. ImageLength picks a walker by the first bytes; the walker moves an offset
 * `at` forward and gives 0 when it finds no end. SplitImages repeats this at each new start. The
 * walkers keep `at` at or below `size`, so `size - at` cannot wrap, and a length read from the
 * data is compared with that remainder before it is added.
 */
#include "rtool/image_boundaries.h"

#include <cstring>

namespace KBT {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more shifted by
// 24 would run into the sign bit.
uint32_t LoadBigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t LoadBigEndian16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

bool IsLetter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool StartsLikePng(const uint8_t* b, size_t size) {
  return size >= sizeof kPngSignature && std::memcmp(b, kPngSignature, sizeof kPngSignature) == 0;
}

bool StartsLikeJpeg(const uint8_t* b, size_t size) {
  return size >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

bool StartsLikeGif(const uint8_t* b, size_t size) {
  return size >= 6 && std::memcmp(b, "GIF8", 4) == 0 && (b[4] == '7' || b[4] == '9') && b[5] == 'a';
}

size_t PngLength(const uint8_t* b, size_t size) {
  // The caller has matched the signature, so size is at least 8 and the first subtraction below
  // cannot wrap.
  size_t at = sizeof kPngSignature;
  for (;;) {
    // The least a chunk takes: 4 bytes of length, 4 of type and 4 of CRC around no data.
    if (size - at < 12) return 0;
    const uint32_t length = LoadBigEndian32(b + at);
    const uint8_t* type = b + at + 4;
    if (length > 0x7FFFFFFFu) return 0;
    if (!IsLetter(type[0]) || !IsLetter(type[1]) || !IsLetter(type[2]) || !IsLetter(type[3]))
      return 0;
    if (length > size - at - 12) return 0;
    // An IHDR with 13 data bytes at offset 8 moves `at` by 25, to 33. The CRC is stepped over, not
    // verified.
    at += 12 + static_cast<size_t>(length);
    if (std::memcmp(type, "IEND", 4) == 0) return at;
  }
}

// From the first byte of entropy-coded data to the marker that ends it (the
// offset of its FF), or 0 when the bytes end first.
size_t EndOfEntropyCodedData(const uint8_t* b, size_t size, size_t at) {
  for (;;) {
    const void* ff = at < size ? std::memchr(b + at, 0xFF, size - at) : nullptr;
    if (!ff) return 0;
    at = static_cast<size_t>(static_cast<const uint8_t*>(ff) - b);
    if (size - at < 2) return 0;
    const uint8_t next = b[at + 1];
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
      at += 2;  // a stuffed data byte or a restart marker
    } else if (next == 0xFF) {
      // One step only, because the second FF may itself open the marker, as in FF FF D9.
      at += 1;  // fill before a marker
    } else {
      return at;
    }
  }
}

size_t JpegLength(const uint8_t* b, size_t size) {
  size_t at = 2;  // behind SOI
  for (;;) {
    if (at >= size || b[at] != 0xFF) return 0;
    while (at < size && b[at] == 0xFF) ++at;
    if (at >= size) return 0;
    const uint8_t code = b[at++];
    if (code == 0xD9) return at;                                   // EOI
    if (code == 0x00 || code == 0xD8) return 0;                    // no marker here
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // stands alone
    if (size - at < 2) return 0;
    const uint32_t length = LoadBigEndian16(b + at);
    if (length < 2 || length > size - at) return 0;
    // The length counts its own two bytes but not the marker, so a value of 16 moves from the
    // length field straight to the next marker's FF.
    at += length;
    if (code == 0xDA) {  // SOS: its entropy-coded data follows
      // The loop goes on at the marker that ended the data, so an image with several scans is
      // followed until EOI. A real offset here lies behind SOI, which leaves 0 free to mean
      // failure.
      at = EndOfEntropyCodedData(b, size, at);
      if (at == 0) return 0;
    }
  }
}

// Skips data sub-blocks (a length byte, that many bytes, until length 0);
// false when the bytes end first.
bool SkipGifSubBlocks(const uint8_t* b, size_t size, size_t& at) {
  for (;;) {
    if (at >= size) return false;
    const size_t n = b[at++];
    if (n == 0) return true;
    if (n > size - at) return false;
    at += n;
  }
}

// Skips the colour table that a packed field announces.
bool SkipGifColourTable(uint8_t packed, size_t size, size_t& at) {
  if (!(packed & 0x80)) return true;
  // The low three bits n stand for 2^(n+1) entries of 3 bytes: 0x80 gives 6 bytes, 0x87 gives 768.
  const size_t bytes = static_cast<size_t>(3) << ((packed & 0x07) + 1);
  if (bytes > size - at) return false;
  at += bytes;
  return true;
}

size_t GifLength(const uint8_t* b, size_t size) {
  // The signature check has vouched for 6 bytes only, and b[10] is read below.
  if (size < 13) return 0;
  size_t at = 13;  // header and screen descriptor
  if (!SkipGifColourTable(b[10], size, at)) return 0;
  for (;;) {
    if (at >= size) return 0;
    switch (b[at++]) {
      case 0x3B:  // trailer
        return at;
      case 0x2C: {  // image descriptor
        if (size - at < 9) return 0;
        const uint8_t packed = b[at + 8];
        at += 9;
        if (!SkipGifColourTable(packed, size, at)) return 0;
        if (at >= size) return 0;
        ++at;  // LZW minimum code size
        if (!SkipGifSubBlocks(b, size, at)) return 0;
        break;
      }
      case 0x21:  // extension
        if (at >= size) return 0;
        ++at;  // label
        if (!SkipGifSubBlocks(b, size, at)) return 0;
        break;
      default:
        return 0;
    }
  }
}

}  // namespace

size_t ImageLength(const uint8_t* bytes, size_t size) {
  if (!bytes) return 0;
  if (StartsLikePng(bytes, size)) return PngLength(bytes, size);
  if (StartsLikeJpeg(bytes, size)) return JpegLength(bytes, size);
  if (StartsLikeGif(bytes, size)) return GifLength(bytes, size);
  return 0;
}

bool StartsLikeImage(const uint8_t* bytes, size_t size) {
  return bytes &&
         (StartsLikePng(bytes, size) || StartsLikeJpeg(bytes, size) || StartsLikeGif(bytes, size));
}

std::vector<size_t> SplitImages(const uint8_t* bytes, size_t size) {
  std::vector<size_t> pieces;
  size_t at = 0;
  while (at < size) {
    const size_t n = ImageLength(bytes + at, size - at);
    const size_t rest = size - at;
    // Images of 100 and 50 bytes plus 2 stray bytes give 100 and 52: the first is followed by a
    // known start, the second is not, so it takes the rest.
    if (n == 0 || n == rest || !StartsLikeImage(bytes + at + n, rest - n)) {
      pieces.push_back(rest);
      break;
    }
    pieces.push_back(n);
    at += n;
  }
  return pieces;
}

}  // namespace KBT
