/*
 * Turns raw image bytes into report markup: the type is detected, the bytes are encoded as text,
 * and that text is hashed and wrapped. The hash covers the encoded text, so encoding has to come
 * first, and the section and the image tag are tied together by the same hash and type.
 */
#include "rtool/image_snippet.h"

#include <climits>
#include <string>

#include "platform/glot.h"
#include "platform/image_text.h"
#include "platform/md5.h"
#include "recordlib/error.h"

namespace KBT {

namespace {
Tstr<WChar> Translate(const char* text) {
  return Glot::s_pOneLang->XL(text);
}
}  // namespace

Tstr<char> BuildImageSnippet(const void* bytes, uint32_t count, const Tstr<char>& width) {
  if (!bytes || count < 4) throw Error(Translate("Blob does not appear to be an image."));
  const char* type = DetectImageType(bytes, count);
  if (!type) throw Error(Translate("Blob is not a recognized image type."));
  // Counted in 64 bits: the text of an image of 1,610,612,734 bytes or more
  // is longer than the encoder's int can count.
  const char kTooLarge[] = "Internal Error in BuildImageSnippet: the image is too large to encode.";
  // The first test also makes the cast of count to int below lossless. With four characters for
  // every three bytes, 1,610,612,733 bytes give 2,147,483,644 characters, which still fits.
  if (count > static_cast<uint32_t>(INT_MAX) ||
      ImageTextLength(count) > static_cast<uint64_t>(INT_MAX))
    throw Error(kTooLarge);

  char* text = nullptr;
  int encodedLength =
      EncodeImageText(static_cast<const unsigned char*>(bytes), static_cast<int>(count), &text);
  // The text is copied and its buffer released before the error checks, so neither throw below
  // leaks it. A negative length is an error code and must not reach the string constructor as a
  // size.
  std::string enc = text ? std::string(text, encodedLength > 0 ? encodedLength : 0) : std::string();
  FreeImageText(text);
  if (encodedLength == kImageTextTooLong) throw Error(kTooLarge);
  if (encodedLength < 0)
    throw Error("Internal Error in BuildImageSnippet: no memory to encode the image.");

  MD5 md5;
  md5.update(enc.data(), static_cast<unsigned>(enc.size()));
  md5.finalize();
  Tstr<char> digest = md5.hex_digest();
  std::string hash(digest.c_str(), digest.Length());

  std::string w(width.c_str(), width.Length());
  // A width given by the caller wins over the one in the PNG.
  if (w.empty() && std::string(type) == "PNG") {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    uint32_t pixels = PngDisplayWidth(b, b + count);
    if (pixels != 0) w = std::to_string(pixels);
  }

  std::string s;
  s.reserve(enc.size() + 256);
  s += "<encsection id=\"" + hash + "." + type + "\" ftype=\"" + type + "\" src=\"" + hash +
       "\" olen=\"" + std::to_string(count) + "\" enclen=\"" + std::to_string(encodedLength) +
       "\">";
  s += enc;
  s += "</encsection><img src=\"" + hash + "." + type + "\" ";
  if (!w.empty()) s += " width=\"" + w + "\" ";
  s += "/>";
  return Tstr<char>(s.data(), s.size());
}

}  // namespace KBT
