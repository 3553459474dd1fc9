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
#include "platform/fifo_instance.h"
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

void BM_ServeInputToR(benchmark::State& state) {
  VorlentHost::Engine engine;
  engine.SetEcho(nullptr);
  const std::string dir = KBT::MakePrivatePipeDirectory();
  {
    KBT::SmartPointerRefObj<KBT::InputConnection> input(
        new KBT::InputConnection(nullptr, KBT::Tstr<KBT::WChar>(u"bench")));
    input->layout = MixedLayout();
    input->cache = KBT::SmartPointer<KBT::RecordSpillCache>(
        new KBT::RecordSpillCache(1, engine.Callbacks(), &input->layout));
    input->CreateTrackers();
    RowValues v = MakeRowValues(256);
    auto r = input->layout.CreateRecord();
    for (size_t i = 0; i < kRecords; ++i) {
      FillRow(input->layout, r.get(), v, i);
      input->PushRecord(r->GetRecord());
    }
    const std::string path = dir + "/in_0";
    input->StartWriter(KBT::Tstr<char>(path.c_str()));
    size_t bytes = 0;
    for (auto _ : state) bytes += ReadWholeStream(path);
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
  }
  KBT::ReleasePrivatePipeDirectory(dir);
}
BENCHMARK(BM_ServeInputToR)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    KBT::ReadAheadBuffer in;
    in.SetSource(&source);
    KBT::ReadRecordChunk(in, sink);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(chunk.size()));
}
BENCHMARK(BM_ReadChunkFromR)->Unit(benchmark::kMillisecond);

}  // namespace
