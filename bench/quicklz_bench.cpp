// The block codec over 1 MiB of input, in the 262,144-byte blocks the temp
// file uses: data that compresses (record-like text) and data that does not.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rtool/quicklz.h"

namespace {

constexpr uint32_t kBlock = 262144;
// Exactly four blocks. The loops below step by kBlock and hand over a full block each time, so
// this must stay a multiple of kBlock or the last one would read past the input.
constexpr uint32_t kInput = 1048576;

std::vector<uint8_t> Input(bool compressible) {
  std::vector<uint8_t> data;
  data.reserve(kInput);
  // The fixed seed gives the same bytes on every run, so timings and ratios can be compared.
  std::mt19937 random(42);
  for (uint32_t i = 0; data.size() < kInput; ++i) {
    if (compressible) {
      std::string row = std::to_string(i) + ";customer number " +
                        std::to_string(i * 7919 % 100003) + ";Bemerkung;" +
                        std::to_string(random() % 1000) + ".25;";
      data.insert(data.end(), row.begin(), row.end());
    } else {
      data.push_back(static_cast<uint8_t>(random()));
    }
  }
  // The last text row usually overshoots; the cut brings both kinds of input to the same size.
  data.resize(kInput);
  return data;
}

void BM_QuickLzCompress(benchmark::State& state) {
  std::vector<uint8_t> input = Input(state.range(0) != 0);
  std::vector<uint8_t> out(KBT::QuickLzCompressBound(kBlock));
  uint64_t packed = 0;
  for (auto _ : state) {
    // Cleared for each pass, so the ratio describes one pass over the input: 524,288 packed bytes
    // would give 0.5, and lower means better compression.
    packed = 0;
    for (uint32_t at = 0; at < kInput; at += kBlock) {
      // Each block overwrites the one before in the same output buffer; just the sizes are added
      // up.
      packed += KBT::QuickLzCompress(input.data() + at, out.data(), kBlock);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kInput);
  state.counters["ratio"] = static_cast<double>(packed) / kInput;
}
BENCHMARK(BM_QuickLzCompress)->Arg(1)->Arg(0)->ArgName("compressible");

void BM_QuickLzDecompress(benchmark::State& state) {
  std::vector<uint8_t> input = Input(state.range(0) != 0);
  std::vector<std::vector<uint8_t>> blocks;
  for (uint32_t at = 0; at < kInput; at += kBlock) {
    std::vector<uint8_t> out(KBT::QuickLzCompressBound(kBlock));
    // The buffer starts at the bound for a block and shrinks to the packed size, which the
    // decompressor is later given as its input length.
    out.resize(KBT::QuickLzCompress(input.data() + at, out.data(), kBlock));
    blocks.push_back(out);
  }
  std::vector<uint8_t> back(kBlock);
  for (auto _ : state) {
    for (const auto& b : blocks) {
      benchmark::DoNotOptimize(
          KBT::QuickLzDecompress(b.data(), static_cast<uint32_t>(b.size()), back.data(), kBlock));
    }
  }
  // Counts unpacked bytes, as the compress benchmark does, so the two speeds can be set side by
  // side.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kInput);
}
BENCHMARK(BM_QuickLzDecompress)->Arg(1)->Arg(0)->ArgName("compressible");

}  // namespace
