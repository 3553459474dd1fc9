// Filling and reading records of a mixed layout, reading records from memory
// and copying them between layouts: the work done once per row. And the
// UTF-8 conversions of text values, each into a buffer kept between values,
// beside ICU's converters doing the same.
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_layout.h"
#include "recordlib/record_copier.h"
#include "recordlib/utf8_text.h"

namespace {

using namespace VorlentBench;

// Also the number of row values made for each benchmark, so that row i takes text i. As a multiple
// of 64 it gives each blob size from 32 to 95 bytes exactly four times.
constexpr size_t kDistinctRows = 256;

// kDistinctRows records filled with the row values, to read from.
std::vector<KBT::SmartPointerRefObj<KBT::Record>> FilledRows(const KBT::RecordInfo& layout,
                                                             const RowValues& v) {
  std::vector<KBT::SmartPointerRefObj<KBT::Record>> rows;
  for (size_t i = 0; i < kDistinctRows; ++i) {
    // Each row gets a record of its own, because the benchmarks go back to all of them after
    // filling.
    rows.push_back(layout.CreateRecord());
    FillRow(layout, rows.back().get(), v, i);
  }
  return rows;
}

void BM_FillMixedRow(benchmark::State& state) {
  KBT::RecordInfo layout = MixedLayout();
  RowValues v = MakeRowValues(kDistinctRows);
  auto r = layout.CreateRecord();
  size_t i = 0;
  for (auto _ : state) {
    // The index runs on past 256: FillRow wraps it for the texts and the blob, while the three
    // numbers go on changing with it.
    FillRow(layout, r.get(), v, i++);
    benchmark::DoNotOptimize(r->GetRecord());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FillMixedRow);

// Each field read with the getter of its own kind.
void BM_ReadMixedRowNative(benchmark::State& state) {
  KBT::RecordInfo layout = MixedLayout();
  RowValues v = MakeRowValues(kDistinctRows);
  std::vector<KBT::SmartPointerRefObj<KBT::Record>> rows = FilledRows(layout, v);
  size_t i = 0;
  for (auto _ : state) {
    const KBT::RecordData* d = rows[i++ % kDistinctRows]->GetRecord();
    benchmark::DoNotOptimize(layout[0]->GetAsInt32(d));
    benchmark::DoNotOptimize(layout[1]->GetAsDouble(d));
    benchmark::DoNotOptimize(layout[2]->GetAsInt64(d));
    benchmark::DoNotOptimize(layout[3]->GetAsAString(d));
    benchmark::DoNotOptimize(layout[4]->GetAsAString(d));
    benchmark::DoNotOptimize(layout[5]->GetAsWString(d));
    benchmark::DoNotOptimize(layout[6]->GetAsBlob(d));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadMixedRowNative);

// Every field read as wide text, as the R side's text columns and the copier's
// conversions do.
void BM_ReadMixedRowAsWString(benchmark::State& state) {
  KBT::RecordInfo layout = MixedLayout();
  RowValues v = MakeRowValues(kDistinctRows);
  std::vector<KBT::SmartPointerRefObj<KBT::Record>> rows = FilledRows(layout, v);
  size_t i = 0;
  for (auto _ : state) {
    const KBT::RecordData* d = rows[i++ % kDistinctRows]->GetRecord();
    // Stops before field 6, the blob, which is not read as text here.
    for (unsigned f = 0; f < 6; ++f) benchmark::DoNotOptimize(layout[f]->GetAsWString(d));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadMixedRowAsWString);

// Record bytes served from memory, as a stream endpoint would serve them.
struct MemorySource {
  // Borrowed, so the vector must outlive the source and stay unchanged while it is read.
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
  int Read(void* buffer, unsigned n) {
    // A read that would pass the end starts again at the first byte instead of coming up short. It
    // never splits a request across the end, so n must not exceed the size of the vector.
    if (at + n > bytes->size()) at = 0;
    std::memcpy(buffer, bytes->data() + at, n);
    at += n;
    return static_cast<int>(n);
  }
};

void BM_RecordInfoReadFromMemory(benchmark::State& state) {
  KBT::RecordInfo layout = MixedLayout();
  RowValues v = MakeRowValues(kDistinctRows);
  auto r = layout.CreateRecord();
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < kDistinctRows; ++i) {
    FillRow(layout, r.get(), v, i);
    const uint8_t* b = KBT::RecordBytes(r->GetRecord());
    // Rows differ in length with their texts and blobs, so the size is asked for after each fill.
    // The records lie back to back with nothing between them.
    bytes.insert(bytes.end(), b, b + r->TotalSize());
  }
  const size_t total = bytes.size();
  MemorySource source{&bytes};
  auto in = layout.CreateRecord();
  size_t read = 0;
  for (auto _ : state) {
    // The bytes hold exactly 256 records, so reads 0, 256, 512 and so on begin at the first one
    // again. This keeps each read starting on a record boundary.
    if (read++ % kDistinctRows == 0) source.at = 0;
    layout.Read(source, in.get());
    benchmark::DoNotOptimize(in->RawBuffer());
  }
  state.SetItemsProcessed(state.iterations());
  // An average, since the records differ in size: the bytes of all 256 divided by 256, rounded
  // down.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (total / kDistinctRows)));
}
BENCHMARK(BM_RecordInfoReadFromMemory);

// The destination of the converting copy: every field a different type.
KBT::RecordInfo ConvertedLayout() {
  KBT::RecordInfo layout;
  layout.AddField(KBT::WStringNoCase(u"Id"), KBT::E_FT_Double);
  layout.AddField(KBT::WStringNoCase(u"Amount"), KBT::E_FT_V_String, 40);
  layout.AddField(KBT::WStringNoCase(u"Big"), KBT::E_FT_V_WString, 40);
  layout.AddField(KBT::WStringNoCase(u"Code"), KBT::E_FT_WString, 16);
  layout.AddField(KBT::WStringNoCase(u"Name"), KBT::E_FT_V_WString, 200);
  layout.AddField(KBT::WStringNoCase(u"Note"), KBT::E_FT_V_String, 200);
  // Data keeps its type and size, so it is the first six fields that change type.
  layout.AddField(KBT::WStringNoCase(u"Data"), KBT::E_FT_Blob, 100000);
  return layout;
}

// Copies each field to the one with the same index, so the destination must list its fields in the
// order of MixedLayout. The copier is given pointers to both layouts; a temporary passed as
// destinationLayout lives until this call returns, which covers the whole loop.
void RunCopy(benchmark::State& state, const KBT::RecordInfo& destinationLayout) {
  KBT::RecordInfo layout = MixedLayout();
  RowValues v = MakeRowValues(kDistinctRows);
  std::vector<KBT::SmartPointerRefObj<KBT::Record>> rows = FilledRows(layout, v);
  KBT::RecordCopier copier(&layout, &destinationLayout);
  for (unsigned f = 0; f < layout.NumFields(); ++f) copier.Add(f, f);
  // Ends the pairing of fields, and so comes after the last Add and before the first Copy.
  copier.DoneAdding();
  auto out = destinationLayout.CreateRecord();
  size_t i = 0;
  for (auto _ : state) {
    out->Reset();
    copier.Copy(out.get(), rows[i++ % kDistinctRows]->GetRecord());
    benchmark::DoNotOptimize(out->GetRecord());
  }
  state.SetItemsProcessed(state.iterations());
}

// Both sides have the same layout, so each field meets one of its own type and size.
void BM_CopyRaw(benchmark::State& state) {
  RunCopy(state, MixedLayout());
}
BENCHMARK(BM_CopyRaw);

void BM_CopyConverting(benchmark::State& state) {
  RunCopy(state, ConvertedLayout());
}
BENCHMARK(BM_CopyConverting);

// The wide texts of the rows (mostly ASCII, one letter with an accent) and
// their UTF-8.
struct Texts {
  std::vector<std::u16string> wide;
  std::vector<std::string> utf8;
  size_t bytes = 0;
};

// Built on the first call and then shared by the four conversion benchmarks, which therefore work
// on identical texts. Each calls it before its timing loop, so the building is not timed.
const Texts& RowTexts() {
  static const Texts texts = [] {
    Texts t;
    RowValues v = MakeRowValues(kDistinctRows);
    for (auto& note : v.notes) {
      // Row 0 comes to 46 UTF-16 units and 47 bytes of UTF-8, as the accented letter takes two
      // bytes. Row 255 has two more digits: 48 units and 49 bytes.
      t.wide.push_back(note + u" und noch etwas Text dazu");
      std::string u;
      KBT::AppendUtf16AsUtf8(u, t.wide.back().data(), t.wide.back().size());
      t.bytes += u.size();
      t.utf8.push_back(u);
    }
    return t;
  }();
  return texts;
}

void BM_Utf16ToUtf8(benchmark::State& state) {
  const Texts& t = RowTexts();
  std::string out;
  for (auto _ : state) {
    for (const auto& w : t.wide) {
      // The conversion appends, so without this the string would grow with each text.
      out.clear();
      KBT::AppendUtf16AsUtf8(out, w.data(), w.size());
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.bytes));
}
BENCHMARK(BM_Utf16ToUtf8);

void BM_Utf16ToUtf8Icu(benchmark::State& state) {
  const Texts& t = RowTexts();
  // Allocated once at a fixed size. The longest text needs 49 bytes, so the converter does not run
  // out of room.
  std::vector<char> out(1024);
  for (auto _ : state) {
    for (const auto& w : t.wide) {
      int32_t written = 0;
      // Set anew for each text, because ICU functions return at once when they are handed a
      // failure code.
      UErrorCode status = U_ZERO_ERROR;
      // Unpaired surrogates would become U+FFFD instead of ending the conversion with an error;
      // the null pointer means that their number is not asked for.
      u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written,
                         reinterpret_cast<const UChar*>(w.data()), static_cast<int32_t>(w.size()),
                         0xFFFD, nullptr, &status);
      benchmark::DoNotOptimize(written);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.bytes));
}
BENCHMARK(BM_Utf16ToUtf8Icu);

void BM_Utf8ToUtf16(benchmark::State& state) {
  const Texts& t = RowTexts();
  std::u16string out;
  for (auto _ : state) {
    for (const auto& u : t.utf8) {
      out.clear();
      KBT::AppendUtf8AsUtf16(out, u.data(), u.size());
      benchmark::DoNotOptimize(out.data());
    }
  }
  // Counts the UTF-8 side, here the input, so the rates of both directions rest on the same number
  // of bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.bytes));
}
BENCHMARK(BM_Utf8ToUtf16);

void BM_Utf8ToUtf16Icu(benchmark::State& state) {
  const Texts& t = RowTexts();
  // Counted in UTF-16 units, of which the longest text needs 48.
  std::vector<UChar> out(1024);
  for (auto _ : state) {
    for (const auto& u : t.utf8) {
      int32_t written = 0;
      UErrorCode status = U_ZERO_ERROR;
      u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, u.data(),
                           static_cast<int32_t>(u.size()), 0xFFFD, nullptr, &status);
      benchmark::DoNotOptimize(written);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.bytes));
}
BENCHMARK(BM_Utf8ToUtf16Icu);

}  // namespace
