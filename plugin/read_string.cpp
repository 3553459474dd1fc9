#include "plugin/read_string.h"

#include <algorithm>
#include <vector>

#include "platform/glot.h"
#include "recordlib/error.h"
#include "recordlib/message.h"

namespace KBT {

namespace {

constexpr uint32_t kMaxUnits = 0x7FFFFFFE;
// Pieces start small and double, so short texts cost little and a damaged
// count no more than about twice the units that arrive.
constexpr uint32_t kFirstPieceUnits = 1u << 12;
constexpr uint32_t kMaxPieceUnits = 1u << 19;

// read(into, n) -> bytes read (exact sources throw instead of reading fewer).
template <typename ReadExact>
Tstr<WChar> ReadCounted(ReadExact read) {
  uint32_t count = 0;
  if (read(&count, 4) != 4) throw Error(Glot::s_pOneLang->XL("Not enough data for ReadString"));
  if (count > kMaxUnits) {
    Tstr<WChar> n(static_cast<long long>(count));
    throw Error(Glot::s_pOneLang->XL(
        "A counted text of @1 characters is beyond the limit of the stream format.", n.c_str()));
  }
  std::vector<WChar> units;
  uint32_t pieceUnits = kFirstPieceUnits;
  for (uint32_t done = 0; done < count; pieceUnits = std::min(pieceUnits * 2, kMaxPieceUnits)) {
    uint32_t piece = std::min(count - done, pieceUnits);
    units.resize(static_cast<size_t>(done) + piece);
    const uint32_t bytes = piece * 2;
    if (read(units.data() + done, bytes) != bytes)
      throw Error(Glot::s_pOneLang->XL("Stream ended without enough data to complete ReadString"));
    done += piece;
  }
  size_t length = 0;
  while (length < units.size() && units[length] != 0) ++length;
  return Tstr<WChar>(units.data(), length);
}

}  // namespace

Tstr<WChar> ReadString(InboundNamedPipe& pipe) {
  return ReadCounted(
      [&](void* into, uint32_t n) -> uint32_t { return pipe.ReadFile(into, n, true); });
}

Tstr<WChar> ReadString(PipeReadAheadBuffer& in) {
  return ReadCounted(
      [&](void* into, uint32_t n) -> uint32_t { return static_cast<uint32_t>(in.Read(into, n)); });
}

}  // namespace KBT
