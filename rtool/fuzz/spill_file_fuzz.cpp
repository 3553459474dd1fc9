// The input cache's compressed temp file, read back from a damaged file:
// FileUnbuffered and QuickLzBufferedInput as the cache uses them.
//
// Byte 0: bit 0 reads with an engine (its worker jobs run on the caller's
// thread), bit 1 makes the file from the rest of the input with the cache's
// writer (QuickLzBufferedOutput) and then damages one byte of it, bit 2 puts
// the file on a disk (unbuffered I/O) instead of in memory, bit 3 turns
// UseBasicIO on, bits 4-7 repeat the bytes written with bit 1 (up to about
// 1 MB, to cross block borders). Without bit 1 the rest of the input is the
// file itself.
//
// Holds: the reader hands out exactly the data of the file's blocks up to the
// first damaged block or the end word (a plain walk of the format says which
// bytes those are), then refuses every further byte, and keeps refusing; a
// file the writer made reads back to exactly what was written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "recordlib/error.h"
#include "recordlib/fuzz/fuzz_support.h"
#include "rtool/engine_callbacks.h"
#include "rtool/file_unbuffered.h"
#include "rtool/quicklz.h"
#include "rtool/quicklz_buffered.h"

namespace {

using FuzzSupport::Fail;
using FuzzSupport::Require;
using KBT::Tstr;
using KBT::WChar;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBlock = KBT::kQuickLzBlockBytes;

void RunHere(void*, void (*function)(void*), void* argument) {
  function(argument);
}

KBT::EngineCallbacks* Engine() {
  static KBT::EngineCallbacks engine = [] {
    KBT::EngineCallbacks e{};
    e.Size = sizeof(KBT::EngineCallbacks);
    e.RunOnWorkerThread = RunHere;
    return e;
  }();
  return &engine;
}

Tstr<WChar> Wide(const std::string& s) {
  return Tstr<WChar>(s.c_str());
}

uint32_t Load32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The data a reader may hand out: the blocks in order up to the end word or
// the first block that is damaged (cut short, out of range, refused by the
// decoder, or decoding to other than its header says or to nothing).
Bytes ValidData(const Bytes& file) {
  Bytes data;
  size_t at = 0;
  Bytes out(kBlock);
  for (;;) {
    if (file.size() - at < 4) return data;
    uint32_t w = Load32(file.data() + at);
    at += 4;
    if (w == 0) return data;
    uint32_t n = w & 0x7FFFFFFF;
    if (n > kBlock || file.size() - at < n) return data;
    if (w & 0x80000000) {
      // A stored block of no bytes ends the data like the end word.
      if (n == 0) return data;
      data.insert(data.end(), file.begin() + at, file.begin() + at + n);
    } else {
      if (n >= kBlock) return data;
      uint32_t got;
      try {
        got = KBT::QuickLzDecompress(file.data() + at, n, out.data(), kBlock);
      } catch (const KBT::Error&) {
        return data;
      }
      // The header's length, as the reader checks it.
      const uint8_t* b = file.data() + at;
      uint32_t declared = std::memcmp(b, "QCLZ", 4) == 0 && n >= 32 ? Load32(b + 12)
                          : (b[0] & 2) && n >= 9                    ? Load32(b + 5)
                          : n >= 3                                  ? b[2]
                                                                    : 0;
      if (got == 0 || got != declared) return data;
      data.insert(data.end(), out.begin(), out.begin() + got);
    }
    at += n;
  }
}

std::shared_ptr<KBT::FileUnbuffered> OpenForRead(const std::string& path) {
  auto file = std::make_shared<KBT::FileUnbuffered>();
  try {
    file->OpenForRead(Wide(path));
  } catch (const KBT::Error& e) {
    FuzzSupport::PrintMessage(e);
    Fail("the temp file does not open");
  }
  return file;
}

// Reads the file in pieces of varying sizes and checks it against `expected`.
void ReadBack(const std::string& path, KBT::EngineCallbacks* engine, const Bytes& expected,
              uint8_t seed) {
  KBT::QuickLzBufferedInput in(engine, OpenForRead(path));
  static const uint32_t kPieces[] = {1, 3, 4, 17, 4096, 65536, kBlock - 1, kBlock + 5};
  Bytes got;
  size_t k = seed;
  while (got.size() < expected.size()) {
    size_t piece = kPieces[k++ % (sizeof kPieces / sizeof kPieces[0])];
    if (piece > expected.size() - got.size()) piece = expected.size() - got.size();
    size_t old = got.size();
    got.resize(old + piece);
    try {
      in.Read(got.data() + old, piece);
    } catch (const KBT::Error& e) {
      FuzzSupport::PrintMessage(e);
      Fail("a byte of good data was refused");
    }
  }
  Require(got == expected, "the reader handed out other bytes");
  for (int i = 0; i < 2; ++i) {
    uint8_t extra;
    bool refused = false;
    try {
      in.Read(&extra, 1);
    } catch (const KBT::Error&) {
      refused = true;
    }
    Require(refused, "a byte beyond the data was handed out");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  ++data, --size;
  KBT::EngineCallbacks* engine = (flags & 1) ? Engine() : nullptr;
  const bool disk = flags & 4;
  static int basic = -2;
  if (basic != ((flags >> 3) & 1)) {
    basic = (flags >> 3) & 1;
    KBT::FileUnbuffered::OverrideUseBasicIOForTesting(basic);
  }
  const std::string path = FuzzSupport::ScratchPath(disk ? "spill-file-disk" : "spill-file", disk);

  Bytes file;
  if (flags & 2) {
    // Written as the cache writes; the bytes repeat (up to about 1 MB, by
    // the high bits of byte 0) to cross block borders.
    Bytes payload;
    const size_t copies = size ? 1 + (flags >> 4) * 65536 / size : 0;
    for (size_t c = 0; c < copies; ++c) payload.insert(payload.end(), data, data + size);
    {
      auto out = std::make_shared<KBT::FileUnbuffered>();
      out->OpenForWrite(Wide(path));
      KBT::QuickLzBufferedOutput writer(engine, out);
      if (!payload.empty()) writer.Write(payload.data(), payload.size());
      writer.Finish();
    }
    ReadBack(path, engine, payload, flags);
    file = FuzzSupport::ReadScratch(path);
    Require(ValidData(file) == payload, "the written file walks to other data");
    if (size >= 2 && !file.empty()) {
      size_t at = (data[0] | data[1] << 8) * 131u % file.size();
      file[at] ^= static_cast<uint8_t>(data[size - 1] | 1);
    }
  } else {
    file.assign(data, data + size);
  }
  FuzzSupport::WriteScratch(path, file.data(), file.size());
  ReadBack(path, engine, ValidData(file), flags);
  return 0;
}
