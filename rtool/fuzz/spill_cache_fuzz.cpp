// The input cache read back from a damaged temp file: one cache of a little
// over 1 MB of records of every variable kind has spilled to its file once; each
// input then damages that file and the cache is served again.
//
// Input: byte 0 bit 0 replaces the whole file by the rest of the input; else
// the first 4 bytes (little-endian) give an offset into the file where the
// rest of the input is written over it (bit 1 of byte 0 also cuts the file
// there).
//
// Holds: before any damage every record reads back exactly as it was added;
// after it, every record the cache hands out is whole, its values lie inside
// it and every getter reads only inside it; a damaged record is an Error, and
// the cache never hands out more records than it stored.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/fuzz/fuzz_support.h"
#include "recordlib/record_info.h"
#include "recordlib/utf8_text.h"
#include "rtool/engine_callbacks.h"
#include "rtool/record_spill_cache.h"

namespace {

using FuzzSupport::Require;
using KBT::Tstr;
using KBT::WChar;
using Bytes = std::vector<uint8_t>;

// ---- a stand-in engine: a grant too small to hold the cache makes it spill

std::u16string& TempPath() {
  static std::u16string path = [] {
    std::string p = FuzzSupport::ScratchPath("spill-cache");
    return std::u16string(p.begin(), p.end());
  }();
  return path;
}

void* RequestMemory(void*, int, KBT::MemoryCallbacks*, uint64_t* size) {
  *size = 4096;
  return std::malloc(4096);
}
void ReleaseMemory(void*, void* block) {
  std::free(block);
}
const WChar* NewTempFilePath(void*, const WChar*) {
  return TempPath().c_str();
}
void RunHere(void*, void (*function)(void*), void* argument) {
  function(argument);
}
int ReportMessage(void*, int, int, const WChar*) {
  return 0;
}

KBT::EngineCallbacks* Engine() {
  static KBT::EngineCallbacks engine = [] {
    KBT::EngineCallbacks e{};
    e.Size = sizeof(KBT::EngineCallbacks);
    e.RequestMemory = RequestMemory;
    e.ReleaseMemory = ReleaseMemory;
    e.NewTempFilePath = NewTempFilePath;
    e.RunOnWorkerThread = RunHere;
    e.ReportMessage = ReportMessage;
    return e;
  }();
  return &engine;
}

// ---- the cache, built once

struct Spilled {
  KBT::RecordInfo layout;
  std::unique_ptr<KBT::RecordSpillCache> cache;
  std::vector<Bytes> records;
  Bytes file;  // the temp file as the cache wrote it
  std::string path;
};

Spilled* Build() {
  auto* s = new Spilled;
  s->layout.AddField(KBT::WStringNoCase(u"n"), KBT::E_FT_Int32);
  s->layout.AddField(KBT::WStringNoCase(u"s"), KBT::E_FT_V_String, 100000);
  s->layout.AddField(KBT::WStringNoCase(u"w"), KBT::E_FT_V_WString, 100000);
  s->layout.AddField(KBT::WStringNoCase(u"b"), KBT::E_FT_Blob, 0);
  s->cache = std::make_unique<KBT::RecordSpillCache>(7, Engine(), &s->layout);
  auto record = s->layout.CreateRecord();
  uint32_t x = 12345;
  auto next = [&] { return x = x * 1103515245u + 12345u; };
  std::string text;
  std::u16string wide;
  for (int i = 0, after = 0; after < 40; ++i) {
    if (s->cache->HasSpilled()) ++after;
    record->Reset();
    s->layout.GetField(0)->SetFromInt32(record.get(), i);
    size_t n = next() % 4000;
    text.assign(n, 'a');
    for (char& c : text) c = static_cast<char>('a' + next() % 26);
    if (i % 7 == 3)
      s->layout.GetField(1)->SetNull(record.get());
    else
      s->layout.GetField(1)->SetFromString(record.get(), text.data(), text.size());
    wide.assign(text.begin(), text.begin() + static_cast<long>(n / 3));
    s->layout.GetField(2)->SetFromString(record.get(), wide.data(), wide.size());
    s->layout.GetField(3)->SetFromBlob(record.get(), {static_cast<uint32_t>(n / 2), text.data()});
    const KBT::RecordData* d = record->GetRecord();
    s->records.emplace_back(KBT::RecordBytes(d), KBT::RecordBytes(d) + record->TotalSize());
    s->cache->Add(d);
    FuzzSupport::CheckRecord(s->layout, *record);
  }
  s->path = KBT::WideToUtf8(s->cache->TempPath());
  // Served once whole: every record as it was added.
  s->cache->Rewind();
  for (const Bytes& want : s->records) {
    auto r = s->cache->ReadRecord();
    Require(r && r->TotalSize() == want.size() &&
                std::memcmp(KBT::RecordBytes(r->GetRecord()), want.data(), want.size()) == 0,
            "a record read back from the temp file differs");
  }
  Require(!s->cache->ReadRecord(), "a record beyond the stored ones");
  s->file = FuzzSupport::ReadScratch(s->path);
  return s;
}

uint32_t Load32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Spilled* s = Build();
  if (size < 1) return 0;
  Bytes file;
  if (data[0] & 1) {
    file.assign(data + 1, data + size);
  } else {
    if (size < 5) return 0;
    file = s->file;
    size_t at = Load32(data + 1) % (file.size() + 1);
    const uint8_t* patch = data + 5;
    size_t n = size - 5;
    if (data[0] & 2) file.resize(at);
    if (file.size() < at + n) file.resize(at + n);
    std::memcpy(file.data() + at, patch, n);
  }
  FuzzSupport::WriteScratch(s->path, file.data(), file.size());

  s->cache->Rewind();
  size_t handed = 0;
  for (;;) {
    KBT::SmartPointerRefObj<KBT::Record> r;
    try {
      r = s->cache->ReadRecord();
    } catch (const KBT::Error&) {
      // The next call reads up to the same record again and meets the same damage.
      bool again = false;
      try {
        s->cache->ReadRecord();
      } catch (const KBT::Error&) {
        again = true;
      }
      Require(again, "the damage was not met again");
      break;
    }
    if (!r) break;
    ++handed;
    Require(handed <= s->records.size(), "more records than were stored");
    // A record that reads back as it was added was checked when it was made.
    const Bytes& original = s->records[handed - 1];
    if (r->TotalSize() == original.size() &&
        std::memcmp(KBT::RecordBytes(r->GetRecord()), original.data(), original.size()) == 0)
      continue;
    FuzzSupport::CheckRecord(s->layout, *r);
  }
  return 0;
}
