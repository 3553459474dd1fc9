// Cutting a stream of images that arrived back to back into its images: 60
// images of about 50 kB each, PNGs (chunk walk) and JPEGs (entropy-coded data
// scanned for markers, with stuffed FF bytes), and one large JPEG alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rtool/image_boundaries.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The most significant byte goes first, the order of PNG chunk lengths: 8192 becomes 00 00 20 00.
void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// Data comes in whole chunks of 8192 bytes, so dataBytes is rounded up: 50000 gives seven IDAT
// chunks with 57344 bytes. The data is random and its checksum fields are zero, so the result has
// PNG framing but no picture to decode.
Bytes Png(std::mt19937& random, size_t dataBytes) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Put32(b, 13);
  b.insert(b.end(), {'I', 'H', 'D', 'R', 0, 0, 1, 0, 0, 0, 0, 200, 8, 2, 0, 0, 0, 1, 2, 3, 4});
  for (size_t done = 0; done < dataBytes; done += 8192) {  // IDAT chunks as encoders write them
    Put32(b, 8192);
    b.insert(b.end(), {'I', 'D', 'A', 'T'});
    for (int i = 0; i < 8192; ++i) b.push_back(static_cast<uint8_t>(random()));
    Put32(b, 0);
  }
  Put32(b, 0);
  b.insert(b.end(), {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
  return b;
}

Bytes Jpeg(std::mt19937& random, size_t dataBytes) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  b.insert(b.end(), {0xFF, 0xDB, 0, 67});
  // The segment length 67 counts its own two bytes, which leaves 65 to fill.
  b.resize(b.size() + 65, 1);
  b.insert(b.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0});
  for (size_t i = 0; i < dataBytes; ++i) {
    const uint8_t v = static_cast<uint8_t>(random());
    b.push_back(v);
    // Without the 00, an FF followed by a random D9 would read as the end of the image.
    if (v == 0xFF) b.push_back(0x00);  // stuffed
    // A restart marker follows each 4096 data values, cycling through D0 to D7: i = 4095 gives D0,
    // 32767 gives D7 and 36863 gives D0 again.
    if (i % 4096 == 4095) b.insert(b.end(), {0xFF, static_cast<uint8_t>(0xD0 + (i / 4096) % 8)});
  }
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

void BM_SplitSixtyImages(benchmark::State& state) {
  std::mt19937 random(7);
  Bytes all;
  for (int i = 0; i < 60; ++i) {
    const Bytes image = i % 2 ? Jpeg(random, 50000) : Png(random, 50000);
    all.insert(all.end(), image.begin(), image.end());
  }
  size_t pieces = 0;
  for (auto _ : state) {
    pieces = KBT::SplitImages(all.data(), all.size()).size();
    benchmark::DoNotOptimize(pieces);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * all.size()));
  state.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(BM_SplitSixtyImages);

void BM_SplitOneLargeJpeg(benchmark::State& state) {
  std::mt19937 random(11);
  // 8388608 data values, before stuffing and restart markers add to them.
  const Bytes image = Jpeg(random, 8 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(KBT::SplitImages(image.data(), image.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_SplitOneLargeJpeg);

}  // namespace
