// The reading entry points that R calls with .Call.
#include "rbridge/entry_arguments.h"
#include "rbridge/entry_points.h"
#include "rbridge/r_guard.h"
#include "rbridge/read_vorlent_stream.h"
#include "rbridge/stream_registry.h"

using Vorlent::RBridge::ChunkArgument;
using Vorlent::RBridge::GuardedEntry;
using Vorlent::RBridge::ReadVorlentStream;
using Vorlent::RBridge::StreamNameArgument;
using Vorlent::RBridge::WidenBytes;

Vorlent::RBridge::ChunkedReadMap g_mapChunkedReads;

namespace {

// Hands out the next chunk of a registered reader. A reader that is done, or
// that failed (its stream is then at an unknown place, possibly inside a
// record), is dropped: the next call answers NULL instead of garbage.
SEXP NextChunk(std::unique_ptr<ReadVorlentStream>& slot, long long n) {
  try {
    Rcpp::Shield<SEXP> result(slot->ReadRecords(n));
    if (slot->Remaining() < 1) slot.reset();
    return result;
  } catch (...) {
    slot.reset();
    throw;
  }
}

}  // namespace

extern "C" SEXP ReadVorlentFirst(SEXP name, SEXP chunk) {
  return GuardedEntry("Caught an Error in ReadVorlentFirst function\n", [&]() -> SEXP {
    std::string key = StreamNameArgument(name);
    long long n = ChunkArgument(chunk);
    std::unique_ptr<ReadVorlentStream>& slot = g_mapChunkedReads[key];
    // The reader it replaces closes its descriptor first, so that the new
    // open of a pipe meets a fresh serve, not the rest of the old one.
    slot.reset();
    slot = std::make_unique<ReadVorlentStream>(WidenBytes(key), n);
    try {
      slot->ReadHeader();
    } catch (...) {
      slot.reset();
      throw;
    }
    return NextChunk(slot, n);
  });
}

extern "C" SEXP ReadVorlentNext(SEXP name) {
  return GuardedEntry("Caught an Error in ReadVorlentNext function\n", [&]() -> SEXP {
    std::unique_ptr<ReadVorlentStream>& slot = g_mapChunkedReads[StreamNameArgument(name)];
    if (!slot) return R_NilValue;
    return NextChunk(slot, slot->Chunk());
  });
}

extern "C" SEXP ReadVQDBStreaming(SEXP name) {
  return GuardedEntry("Caught an Error in ReadVQDBStreaming function\n", [&]() -> SEXP {
    ReadVorlentStream reader(WidenBytes(StreamNameArgument(name)), 0);
    reader.ReadHeader();
    return reader.ReadRecords(0);
  });
}

extern "C" SEXP ReadVQDBMetaInfo(SEXP name) {
  return GuardedEntry("Caught an Error in ReadVQDBMetaInfo function\n", [&]() -> SEXP {
    ReadVorlentStream reader(WidenBytes(StreamNameArgument(name)), 0);
    return reader.ReadMetaInfo();
  });
}
