// Feeds arbitrary bytes, as R's end of an output pipe would send them, to the
// reader of record chunks, chunk after chunk as the data consumer reads them.
// Only the record library's Error may come out; every record handed on must
// be a whole record of the output layout whose values all read back; a chunk
// read without error ends with its end flag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "plugin/pipe_byte_source.h"
#include "plugin/record_chunk_reader.h"
#include "recordlib/error.h"

namespace {

class CheckingSink : public KBT::ChunkSink {
 public:
  void OnChunkLayout(KBT::RecordInfo& layout) override {
    layout_ = &layout;
    for (unsigned i = 0; i < layout.NumFields(); ++i)
      if (layout[i]->GetDescription().Length() != 0) std::abort();
  }
  void OnRecord(const KBT::RecordData* record) override {
    if (!layout_) std::abort();
    // The record's size from its own length word must stay within what the
    // layout allows, and every value must read back.
    const uint8_t* bytes = KBT::RecordBytes(record);
    uint64_t size = static_cast<uint64_t>(layout_->GetFixedRecordSize());
    if (layout_->HasVarData()) size += 4 + static_cast<uint32_t>(KBT::LoadInt32(bytes + size));
    if (!layout_->HasWholeRecord(bytes, size)) std::abort();
    layout_->CheckVarDataBounds(bytes, size);
    for (unsigned i = 0; i < layout_->NumFields(); ++i) {
      layout_->GetField(i)->GetAsWString(record);
      layout_->GetField(i)->GetNull(record);
    }
  }
  void OnWarning(const KBT::Tstr<KBT::WChar>& text) override {
    if (text.IsEmpty()) std::abort();
  }

 private:
  KBT::RecordInfo* layout_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the pipe splits what it hands over.
  const uint32_t piece = data[0];
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size - 1 ? size - 1 : 1]);
  if (size > 1) std::memcpy(bytes.get(), data + 1, size - 1);
  KBT::MemoryByteSource source(bytes.get(), size - 1, piece);
  KBT::PipeReadAheadBuffer in;
  in.SetSource(&source);
  try {
    for (int chunk = 0; chunk < 8; ++chunk) {
      CheckingSink sink;
      uint64_t before = in.Consumed();
      KBT::ReadRecordChunk(in, sink);
      uint64_t after = in.Consumed();
      if (after <= before || after > size - 1) std::abort();
      if (bytes[after - 1] != 5) std::abort();  // a chunk ends with its end flag
      if (in.Buffered() == 0 && source.Consumed() == size - 1) break;
    }
  } catch (const KBT::Error&) {
  }
  return 0;
}
