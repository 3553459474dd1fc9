// Where images lying back to back in one stream are cut apart, on arbitrary
// bytes.
//
// Holds: nothing is read outside the bytes (an exact-size copy); the pieces
// are not empty and rejoin to the bytes; every piece but the last is one
// whole image, and the piece behind it starts like an image; a whole image
// reported at the start is no longer than the bytes, and is found again, of
// the same length, when it stands alone.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "recordlib/fuzz/fuzz_support.h"
#include "rtool/image_boundaries.h"

using FuzzSupport::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  const uint8_t* b = bytes.get();

  const size_t whole = KBT::ImageLength(b, size);
  Require(whole <= size, "an image longer than the bytes");
  if (whole) Require(KBT::ImageLength(b, whole) == whole, "an image is not whole on its own");

  const std::vector<size_t> pieces = KBT::SplitImages(b, size);
  Require(size != 0 || pieces.empty(), "pieces of nothing");
  size_t at = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    Require(pieces[i] != 0, "an empty piece");
    Require(pieces[i] <= size - at, "the pieces are longer than the bytes");
    if (i + 1 < pieces.size()) {
      Require(KBT::ImageLength(b + at, size - at) == pieces[i], "a piece is not one image");
      Require(KBT::StartsLikeImage(b + at + pieces[i], size - at - pieces[i]),
              "a cut before bytes that start no image");
    }
    at += pieces[i];
  }
  Require(at == size, "the pieces do not rejoin to the bytes");
  return 0;
}
