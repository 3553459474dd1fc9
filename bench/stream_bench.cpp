// Records written and read through the stream endpoint, over a file and over
// a pipe, the way the plug-in and R exchange them: a flag byte, then the record.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "bench/bench_layout.h"
#include "bench/scratch_file.h"
#include "vqdb/file_vqdb_streaming.h"
#include "vqdb/rcomm_flags.h"

namespace {

using namespace VorlentBench;
using Vorlent::OpenVQDB::FileVQDBStreaming;
using Vorlent::OpenVQDB::RCommFlags;

constexpr size_t kRecords = 10000;

KBT::Tstr<KBT::WChar> Wide(const std::string& s) {
  return KBT::Tstr<KBT::WChar>(s.c_str());
}

// Each record goes out as one flag byte followed by TotalSize() bytes of its data, from the single
// record `r`, which is refilled in place.
void WriteRecords(FileVQDBStreaming& s, const KBT::RecordInfo& layout, const RowValues& v,
                  KBT::Record* r) {
  const uint8_t flag = RCommFlags::Flag_Record;
  for (size_t i = 0; i < kRecords; ++i) {
    FillRow(layout, r, v, i);
    const KBT::RecordData* d = r->GetRecord();
    s.Write(&flag, 1);
    s.Write(d, static_cast<unsigned>(r->TotalSize()));
  }
  // ReadRecords stops at this flag. Without it the reader would go on to look for another flag
  // after the last record.
  const uint8_t end = RCommFlags::Flag_EndRecords;
  s.Write(&end, 1);
}

// The counterpart of WriteRecords: the flag is read before each record, and whatever flag is not
// Flag_Record ends the loop. `in` is overwritten by each record.
void ReadRecords(FileVQDBStreaming& s, const KBT::RecordInfo& layout, KBT::Record* in) {
  while (RCommFlags::Read(s) == RCommFlags::Flag_Record) {
    layout.Read(s, in);
    // Fetching one field and keeping its result stops the optimizer from dropping the work.
    benchmark::DoNotOptimize(layout[4]->GetAsAString(in->GetRecord()));
  }
}

void BM_StreamWriteFile(benchmark::State& state) {
  KBT::RecordInfo layout = MixedLayout();
  KBT::Tstr<KBT::WChar> xml = layout.GetRecordXmlMetaData();
  RowValues v = MakeRowValues(256);
  ScratchFile file("stream.bin");
  auto r = layout.CreateRecord();
  for (auto _ : state) {
    FileVQDBStreaming s;
    s.OpenForWrite(Wide(file.path), xml.c_str());
    WriteRecords(s, layout, v, r.get());
    s.Close();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_StreamWriteFile)->Unit(benchmark::kMillisecond);

void BM_StreamReadFile(benchmark::State& state) {
  KBT::RecordInfo layout = MixedLayout();
  KBT::Tstr<KBT::WChar> xml = layout.GetRecordXmlMetaData();
  RowValues v = MakeRowValues(256);
  ScratchFile file("stream.bin");
  {
    auto r = layout.CreateRecord();
    FileVQDBStreaming s;
    s.OpenForWrite(Wide(file.path), xml.c_str());
    WriteRecords(s, layout, v, r.get());
    s.Close();
  }
  auto in = layout.CreateRecord();
  for (auto _ : state) {
    FileVQDBStreaming s;
    s.OpenForRead(Wide(file.path));
    ReadRecords(s, layout, in.get());
    s.Close();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_StreamReadFile)->Unit(benchmark::kMillisecond);

// One side writes into a pipe while the other reads from it, both through
// the endpoint.
void BM_StreamThroughPipe(benchmark::State& state) {
  KBT::RecordInfo layout = MixedLayout();
  KBT::Tstr<KBT::WChar> xml = layout.GetRecordXmlMetaData();
  RowValues v = MakeRowValues(256);
  // Two records, because the writer thread fills one while this thread reads into the other.
  auto r = layout.CreateRecord();
  auto in = layout.CreateRecord();
  for (auto _ : state) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) abort();
    // A pipe holds only a limited number of bytes, so writing all the records on this thread would
    // block with nobody reading. The writer needs a thread of its own.
    std::thread writer([&] {
      FileVQDBStreaming s;
      s.OpenForWrite(Wide("/proc/self/fd/" + std::to_string(fds[1])), xml.c_str());
      // The path gave the stream a descriptor of its own, so the original can go. Opening comes
      // first so that the pipe keeps a writer throughout, and after s.Close() no write end is left
      // open.
      close(fds[1]);
      WriteRecords(s, layout, v, r.get());
      s.Close();
    });
    FileVQDBStreaming s;
    s.OpenForRead(Wide("/proc/self/fd/" + std::to_string(fds[0])));
    close(fds[0]);
    ReadRecords(s, layout, in.get());
    s.Close();
    // The thread uses `fds` and other locals by reference, and destroying a std::thread that was
    // not joined ends the program, so the join must come before the iteration ends.
    writer.join();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_StreamThroughPipe)->Unit(benchmark::kMillisecond);

}  // namespace
