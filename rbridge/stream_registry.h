// The bridge's open streams, kept between calls from R (R's main thread only,
// so no lock): the readers of chunked reads by the stream's name as R gave it
// (an entry is emptied, never removed, when its reader is done), and the
// output streams by path, from their first chunk until the bridge is unloaded.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "rbridge/read_vorlent_stream.h"
#include "recordlib/tstr.h"
#include "vqdb/file_vqdb_streaming.h"

namespace Vorlent::RBridge {

// Orders wide paths unit by unit.
struct WidePathLess {
  bool operator()(const KBT::Tstr<KBT::WChar>& a, const KBT::Tstr<KBT::WChar>& b) const {
    return std::u16string_view(a.c_str(), a.Length()) < std::u16string_view(b.c_str(), b.Length());
  }
};

using ChunkedReadMap = std::map<std::string, std::unique_ptr<ReadVorlentStream>>;
using StreamingWriteMap =
    std::map<KBT::Tstr<KBT::WChar>, OpenVQDB::FileVQDBStreaming, WidePathLess>;

}  // namespace Vorlent::RBridge

// Exported under their own names: C linkage, so that the key types' ABI tags
// do not become part of the symbols.
extern "C" {
extern Vorlent::RBridge::ChunkedReadMap g_mapChunkedReads;
extern Vorlent::RBridge::StreamingWriteMap g_mapStreamingWrites;
}
