// The temp file's block codec: arbitrary bytes as a block for the decoder,
// and as data for the compressor.
//
// Holds: the decoder writes only inside its destination (an exact-size
// buffer), returns at most the capacity and the same bytes whatever room is
// left beyond the length, and refuses a destination one byte short; every
// block of the compressor decodes to its input, as do the blocks made from
// what the decoder gave; a compressed block with one byte changed is refused
// or decodes inside its destination.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/fuzz/fuzz_support.h"
#include "rtool/quicklz.h"

namespace {

using FuzzSupport::Fail;
using FuzzSupport::Require;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBlock = 262144;

// Decodes into an exact-size heap buffer of `capacity` bytes; false when refused.
bool Decode(const uint8_t* block, size_t n, uint32_t capacity, Bytes& out) {
  out.assign(capacity, 0);
  // A fresh allocation of exactly capacity bytes, so that a write past it shows.
  std::unique_ptr<uint8_t[]> dest(new uint8_t[capacity ? capacity : 1]);
  uint32_t got;
  try {
    got = KBT::QuickLzDecompress(block, static_cast<uint32_t>(n), dest.get(), capacity);
  } catch (const KBT::Error&) {
    return false;
  }
  Require(got <= capacity, "the decoder returned more than its capacity");
  out.assign(dest.get(), dest.get() + got);
  return true;
}

Bytes Compress(const uint8_t* data, uint32_t n) {
  Bytes block(KBT::QuickLzCompressBound(n));
  uint32_t len = KBT::QuickLzCompress(data, block.data(), n);
  Require(len <= block.size(), "the compressor passed its bound");
  // The header tells the lengths the decoder checks.
  Require(len >= 3, "a block without a header");
  block.resize(len);
  return block;
}

void RoundTrip(const uint8_t* data, uint32_t n) {
  Bytes block = Compress(data, n);
  Bytes back;
  if (!Decode(block.data(), block.size(), n, back)) Fail("a compressed block is refused");
  Require(back.size() == n && (n == 0 || std::memcmp(back.data(), data, n) == 0),
          "a compressed block decodes to other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes as a block, with the largest destination the reader offers.
  Bytes out;
  if (Decode(data, size, kBlock, out)) {
    const uint32_t n = static_cast<uint32_t>(out.size());
    Bytes exact;
    Require(Decode(data, size, n, exact) && exact == out,
            "the result depends on room beyond the length");
    if (n > 0) {
      Bytes shorter;
      Require(!Decode(data, size, n - 1, shorter), "a destination one byte short was taken");
    }
    RoundTrip(out.data(), n);
  }

  // The bytes as data.
  const uint32_t n = static_cast<uint32_t>(size < kBlock ? size : kBlock);
  RoundTrip(data, n);

  // The compressed block with one byte changed, where the first bytes say.
  if (n >= 3) {
    Bytes block = Compress(data, n);
    size_t at = (data[0] | data[1] << 8) % block.size();
    block[at] ^= static_cast<uint8_t>(data[2] | 1);
    Decode(block.data(), block.size(), n, out);
  }
  return 0;
}
