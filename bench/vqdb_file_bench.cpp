// Records written to a database file (staged in blocks, each compressed once)
// and read back in order and from random records through the block index.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "bench/bench_layout.h"
#include "vqdb/open_vorlent_vqdb.h"

namespace {

using namespace VorlentBench;
using Vorlent::OpenVQDB::Open_VorlentVQDB;

// Past two groups, so reading crosses the index.
constexpr size_t kRecords = 150000;

// A new directory for each instance, so that runs side by side do not share a file. It is made
// when the object is built and removed with it.
struct ScratchFile {
  ScratchFile() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorlent-bench-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) abort();
    dir = buf.data();
    path = dir + "/records.vqdb";
  }
  ~ScratchFile() {
    // The file goes first, since rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  std::string dir, path;
};

// Writes kRecords rows through one record that is refilled for each, then closes the database so
// that it can be opened for reading.
void WriteFile(const std::string& path, const KBT::RecordInfo& layout, const RowValues& v) {
  auto record = layout.CreateRecord();
  Open_VorlentVQDB db;
  db.Create(KBT::Tstr<KBT::WChar>(path.c_str()), layout.GetRecordXmlMetaData(true).c_str());
  for (size_t i = 0; i < kRecords; ++i) {
    FillRow(layout, record.get(), v, i);
    db.AppendRecord(record->GetRecord());
  }
  db.Close();
}

void BM_WriteFile(benchmark::State& state) {
  ScratchFile file;
  const KBT::RecordInfo layout = MixedLayout();
  const RowValues v = MakeRowValues(1000);
  // The path stays the same, so from the second iteration on Create meets the file of the one
  // before.
  for (auto _ : state) WriteFile(file.path, layout, v);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
}
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMillisecond);

void BM_ReadInOrder(benchmark::State& state) {
  ScratchFile file;
  const KBT::RecordInfo layout = MixedLayout();
  // Writing happens once, outside the timed loop.
  WriteFile(file.path, layout, MakeRowValues(1000));
  for (auto _ : state) {
    Open_VorlentVQDB db;
    // Each iteration opens the file anew, so the time includes opening and the reading starts at
    // the first record.
    db.Open(KBT::Tstr<KBT::WChar>(file.path.c_str()));
    while (const KBT::RecordData* r = db.ReadRecord()) benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
}
BENCHMARK(BM_ReadInOrder)->Unit(benchmark::kMillisecond);

// A seek to any record reads at most one group forward.
void BM_GoRecordRandom(benchmark::State& state) {
  ScratchFile file;
  const KBT::RecordInfo layout = MixedLayout();
  WriteFile(file.path, layout, MakeRowValues(1000));
  Open_VorlentVQDB db;
  db.Open(KBT::Tstr<KBT::WChar>(file.path.c_str()));
  // A fixed seed repeats the same positions in each run, which keeps the results comparable.
  std::mt19937_64 random(42);
  // Both bounds are inclusive, hence the minus one: 0 to 149999.
  std::uniform_int_distribution<int64_t> pick(0, static_cast<int64_t>(kRecords) - 1);
  for (auto _ : state) {
    // GoRecord only sets the position; the ReadRecord after it fetches the record, so one
    // iteration is a seek plus one read.
    db.GoRecord(pick(random));
    benchmark::DoNotOptimize(db.ReadRecord());
  }
}
BENCHMARK(BM_GoRecordRandom)->Unit(benchmark::kMicrosecond);

}  // namespace
