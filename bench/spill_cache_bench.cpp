// The input record cache taking 100,000 records of the mixed layout and
// serving them back, with the stand-in engine granting less memory than the
// records need, so they spill to the compressed temp file.
#include <benchmark/benchmark.h>

#include "bench/bench_layout.h"
#include "host/engine.h"
#include "rtool/record_spill_cache.h"

namespace {

using namespace VorlentBench;

constexpr size_t kRecords = 100000;

void BM_SpillCacheAddAndServe(benchmark::State& state) {
  KBT::RecordInfo layout = MixedLayout();
  RowValues v = MakeRowValues(256);
  // The records, made once: the cache's work is what is measured.
  std::vector<KBT::SmartPointerRefObj<KBT::Record>> rows;
  for (size_t i = 0; i < 256; ++i) {
    rows.push_back(layout.CreateRecord());
    FillRow(layout, rows.back().get(), v, i);
  }
  VorlentHost::Engine engine;
  engine.SetMemoryGrant(KBT::RecordSpillCache::kOwnBlockBytes / 2);  // less than in use: spill
  bool spilled = false;
  for (auto _ : state) {
    KBT::RecordSpillCache cache(1, engine.Callbacks(), &layout);
    for (size_t i = 0; i < kRecords; ++i) cache.Add(rows[i % rows.size()]->GetRecord());
    cache.Rewind();
    size_t served = 0;
    while (cache.ReadRecord()) ++served;
    if (served != kRecords) state.SkipWithError("records lost");
    spilled = cache.HasSpilled();
  }
  if (!spilled) state.SkipWithError("the cache did not spill");
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_SpillCacheAddAndServe)->Unit(benchmark::kMillisecond);

}  // namespace
