// The image bytes that R writes for a report: type detection, the PNG width
// reader and the report snippet, on arbitrary bytes.
//
// Holds: the width reader reads only inside the image (an exact-size copy);
// the snippet is made exactly for the detected types, else refused with an
// Error; its encoded text decodes back to the image bytes, its lengths and
// digest agree with that text, and its width is the width reader's.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/md5.h"
#include "recordlib/error.h"
#include "recordlib/fuzz/fuzz_support.h"
#include "rtool/image_snippet.h"

namespace {

using FuzzSupport::Fail;
using FuzzSupport::Require;

// The text between `before` and the next `after`, from `from` on.
std::string Between(const std::string& s, const std::string& before, const std::string& after,
                    size_t from = 0) {
  size_t a = s.find(before, from);
  if (a == std::string::npos) Fail("a part of the snippet is missing");
  a += before.size();
  size_t b = s.find(after, a);
  if (b == std::string::npos) Fail("a part of the snippet is not closed");
  return s.substr(a, b - a);
}

std::string Base64Decode(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Require(text.size() % 4 == 0, "the encoded text is not in groups of four");
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      size_t d = kAlphabet.find(c);
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++pad;
        d = 0;
      } else {
        Require(d != std::string::npos && pad == 0, "the encoded text holds a stray character");
      }
      v = v << 6 | static_cast<uint32_t>(d);
    }
    out.push_back(static_cast<char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<char>(v >> 8));
    if (pad < 1) out.push_back(static_cast<char>(v));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so that any read past the end is caught.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  const uint8_t* b = bytes.get();
  const uint32_t count = static_cast<uint32_t>(size);

  uint32_t width = KBT::PngDisplayWidth(b, b + size);
  const char* type = KBT::DetectImageType(b, count);

  KBT::Tstr<char> snippet;
  try {
    snippet = KBT::BuildImageSnippet(b, count, KBT::Tstr<char>());
  } catch (const KBT::Error&) {
    Require(type == nullptr, "a detected image was refused");
    return 0;
  }
  Require(type != nullptr, "an undetected image was taken");
  const std::string s(snippet.c_str(), snippet.Length());
  const std::string t(type);
  const std::string enc = Between(s, "\">", "</encsection>");
  Require(Base64Decode(enc) == std::string(reinterpret_cast<const char*>(b), size),
          "the encoded text does not decode to the image");
  Require(Between(s, "olen=\"", "\"") == std::to_string(size), "olen differs");
  Require(Between(s, "enclen=\"", "\"") == std::to_string(enc.size()), "enclen differs");
  Require(Between(s, "ftype=\"", "\"") == t, "the type differs");

  MD5 md5;
  md5.update(enc.data(), static_cast<unsigned>(enc.size()));
  md5.finalize();
  KBT::Tstr<char> digest = md5.hex_digest();
  const std::string hash(digest.c_str(), digest.Length());
  Require(Between(s, "<encsection id=\"", "\"") == hash + "." + t, "the id differs");
  Require(Between(s, "src=\"", "\"") == hash, "the digest differs");

  const size_t img = s.find("</encsection><img src=\"");
  Require(img != std::string::npos, "the image tag is missing");
  const bool hasWidth = s.find(" width=\"", img) != std::string::npos;
  if (t == "PNG" && width != 0) {
    Require(Between(s, "  width=\"", "\"", img) == std::to_string(width), "the width differs");
  } else {
    Require(!hasWidth, "a width without a known PNG width");
  }
  return 0;
}
