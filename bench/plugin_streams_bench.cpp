// The plug-in's ends of the record streams: an input served to R through its
// FIFO (read by a thread as R would), and a chunk from R read into output
// records from memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "bench/bench_layout.h"
#include "host/engine.h"
#include "platform/convert_string.h"
#include "platform/pipe_folder.h"
#include "plugin/factor_level_tracker.h"
#include "plugin/input_connection.h"
#include "plugin/pipe_byte_source.h"
#include "plugin/record_chunk_reader.h"
#include "vqdb/rcomm_flags.h"

namespace {

using namespace VorlentBench;
using Vorlent::OpenVQDB::RCommFlags;

constexpr size_t kRecords = 10000;

// Opens the pipe like R and reads the whole stream.
size_t ReadWholeStream(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) abort();
  std::vector<uint8_t> buf(1 << 16);
  size_t total = 0;
  for (ssize_t r; (r = read(fd, buf.data(), buf.size())) > 0;) total += static_cast<size_t>(r);
  close(fd);
  return total;
}

// An input of the mixed layout with its cache and trackers, no records yet.
KBT::SmartPointerRefObj<KBT::InputConnection> MixedInput(VorlentHost::Engine& engine) {
  KBT::SmartPointerRefObj<KBT::InputConnection> input(
      new KBT::InputConnection(nullptr, KBT::Tstr<KBT::WChar>(u"bench")));
  input->layout = MixedLayout();
  input->cache = KBT::SmartPointer<KBT::RecordSpillCache>(
      new KBT::RecordSpillCache(1, engine.Callbacks(), &input->layout));
  input->CreateTrackers();
  return input;
}

// Serves `records` mixed records to R, read whole each time; a memory
// grant of 0 leaves the engine's default, a small one makes the cache spill.
void ServeInput(benchmark::State& state, size_t records, uint64_t memoryGrant) {
  VorlentHost::Engine engine;
  engine.SetEcho(nullptr);
  if (memoryGrant) engine.SetMemoryGrant(memoryGrant);
  const std::string dir = KBT::MakePrivatePipeDirectory();
  {
    KBT::SmartPointerRefObj<KBT::InputConnection> input = MixedInput(engine);
    RowValues v = MakeRowValues(256);
    auto r = input->layout.CreateRecord();
    for (size_t i = 0; i < records; ++i) {
      FillRow(input->layout, r.get(), v, i);
      input->PushRecord(r->GetRecord());
    }
    const std::string path = dir + "/in_0";
    input->StartWriter(KBT::Tstr<char>(path.c_str()));
    size_t bytes = 0;
    for (auto _ : state) bytes += ReadWholeStream(path);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
  }
  KBT::ReleasePrivatePipeDirectory(dir);
}

void BM_ServeInputToR(benchmark::State& state) {
  ServeInput(state, kRecords, 0);
}
BENCHMARK(BM_ServeInputToR)->Unit(benchmark::kMillisecond)->UseRealTime();

// 200,000 records served from the cache's temp file.
void BM_ServeSpilledInputToR(benchmark::State& state) {
  ServeInput(state, 200000, 16);
}
BENCHMARK(BM_ServeSpilledInputToR)->Unit(benchmark::kMillisecond)->UseRealTime();

class NullSink : public KBT::ChunkSink {
 public:
  void OnChunkLayout(KBT::RecordInfo&) override {}
  void OnRecord(const KBT::RecordData* record) override { benchmark::DoNotOptimize(record); }
  void OnWarning(const KBT::Tstr<KBT::WChar>&) override {}
};

// A chunk as R's bridge writes it: the mixed layout with its texts as R
// sends them (wide text as V_WString, narrow as V_String), 10,000 rows.
std::vector<uint8_t> MakeChunk() {
  KBT::RecordInfo layout = MixedLayout();
  const KBT::Tstr<KBT::WChar> xml = layout.GetRecordXmlMetaData(true);
  std::vector<uint8_t> bytes;
  auto raw = [&](const void* p, size_t n) {
    const uint8_t* c = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), c, c + n);
  };
  uint32_t units = static_cast<uint32_t>(xml.Length());
  raw(&units, 4);
  raw(xml.c_str(), units * 2);
  RowValues v = MakeRowValues(256);
  auto r = layout.CreateRecord();
  for (size_t i = 0; i < kRecords; ++i) {
    FillRow(layout, r.get(), v, i);
    bytes.push_back(RCommFlags::Flag_OutRecord);
    raw(KBT::RecordBytes(r->GetRecord()), r->TotalSize());
  }
  bytes.push_back(RCommFlags::Flag_OutEnd);
  return bytes;
}

// The pipe hands over at most 64 KiB per read, as a FIFO does.
void BM_ReadChunkFromR(benchmark::State& state) {
  const std::vector<uint8_t> chunk = MakeChunk();
  NullSink sink;
  for (auto _ : state) {
    KBT::MemoryByteSource source(chunk.data(), chunk.size(), 65536);
    KBT::PipeReadAheadBuffer in;
    in.SetSource(&source);
    KBT::ReadRecordChunk(in, sink);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(chunk.size()));
}
BENCHMARK(BM_ReadChunkFromR)->Unit(benchmark::kMillisecond);

// The factor levels of one V_String field over 200,000 records that hold
// `distinct` values (256, or 100,000 as a field at the tracker's limit), and
// their numbering.
void BM_TrackLevels(benchmark::State& state) {
  const size_t distinct = static_cast<size_t>(state.range(0));
  constexpr size_t kRows = 200000;
  KBT::RecordInfo layout;
  const KBT::FieldBase* f = layout.AddField(KBT::WStringNoCase(u"t"), KBT::E_FT_V_String, 64);
  std::vector<KBT::SmartPointerRefObj<KBT::Record>> rows;
  for (size_t i = 0; i < distinct; ++i) {
    rows.push_back(layout.CreateRecord());
    const std::string v = "customer " + std::to_string((i * 7919) % 1000003);
    f->SetFromString(rows.back().get(), v.data(), v.size());
  }
  for (auto _ : state) {
    KBT::FactorLevelTracker tracker(f, false);
    for (size_t i = 0; i < kRows; ++i) tracker.Add(rows[(i * 31) % distinct]->GetRecord());
    tracker.NumberLevels();
    benchmark::DoNotOptimize(tracker.LevelCount());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_TrackLevels)->Arg(256)->Arg(100000)->Unit(benchmark::kMillisecond);

// 100,000 mixed records taken by an input: into its cache and its trackers
// (Code, Name and Note travel as factors).
void BM_TakeInputRecords(benchmark::State& state) {
  constexpr size_t kRows = 100000;
  VorlentHost::Engine engine;
  engine.SetEcho(nullptr);
  KBT::RecordInfo layout = MixedLayout();
  RowValues v = MakeRowValues(4096);
  std::vector<KBT::SmartPointerRefObj<KBT::Record>> rows;
  for (size_t i = 0; i < v.names.size(); ++i) {
    rows.push_back(layout.CreateRecord());
    FillRow(layout, rows.back().get(), v, i);
  }
  for (auto _ : state) {
    KBT::SmartPointerRefObj<KBT::InputConnection> input = MixedInput(engine);
    for (size_t i = 0; i < kRows; ++i) input->PushRecord(rows[i % rows.size()]->GetRecord());
    benchmark::DoNotOptimize(input->recordsReceived);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_TakeInputRecords)->Unit(benchmark::kMillisecond);

// UTF-16 to UTF-8 and back over 10,000 values as the streams meet them:
// mostly ASCII with some accented letters.
void BM_ConvertUtf8(benchmark::State& state) {
  RowValues v = MakeRowValues(10000);
  std::vector<KBT::Tstr<char>> utf8(v.notes.size());
  size_t bytes = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < v.notes.size(); ++i) {
      KBT::ConvertString(utf8[i], v.notes[i].data(), static_cast<long long>(v.notes[i].size()),
                         KBT::kCodePageUtf8);
      KBT::Tstr<KBT::WChar> back;
      KBT::ConvertString(back, utf8[i].c_str(), static_cast<long long>(utf8[i].Length()),
                         KBT::kCodePageUtf8);
      bytes += utf8[i].Length();
      benchmark::DoNotOptimize(back.Length());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(v.notes.size()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ConvertUtf8)->Unit(benchmark::kMicrosecond);

}  // namespace
