// DataNamedPipeConsumer: reads the record chunks R writes to one output and
// pushes their records to the output's downstream tools.
//
// Attached at R's first "__VorlentDataRows" for the output and kept for the
// rest of the run: R keeps one connection to the pipe for all its chunks.
// Each InputComplete reads the chunks that have begun to arrive, whole; it
// returns at once when R has written nothing. The first chunk fixes the
// output's MetaInfo (sent to the engine and downstream); every later chunk
// must give the same, else "The field layout changed between subsequent calls
// to write.Vorlent with the same connection (@1).". Progress goes downstream
// at most once a second: records read / rows announced.
//
// The pipe is read through a read-ahead buffer that lives as long as the
// consumer; InputComplete never returns with bytes left in it. While it waits
// for the rest of a chunk it keeps the run's progress reports going, so that
// a cancel ends it however long R stalls.
#pragma once

#include <cstdint>

#include "plugin/inbound_named_pipe_consumer.h"
#include "plugin/pipe_read_ahead_buffer.h"
#include "plugin/record_chunk_reader.h"

namespace KBT {

class DataNamedPipeConsumer final : public InboundNamedPipeConsumer, private ChunkSink {
 public:
  DataNamedPipeConsumer(OutputRun* run, OutputSlot& slot) : InboundNamedPipeConsumer(run, slot) {}

  void InputComplete() override;
  bool HoldsUnreadBytes() const override { return buffer_.Buffered() > 0; }

  // The console protocol adds each row count R announces.
  void AddRowsExpected(int64_t rows) { rowsExpected_ += rows; }
  int64_t RowsRead() const { return rowsRead_; }
  int64_t RowsExpected() const { return rowsExpected_; }
  const Tstr<WChar>& OutputMetaInfo() const { return outputMetaInfo_; }

 private:
  void OnChunkLayout(RecordInfo& outputLayout) override;
  void OnRecord(const RecordData* record) override;
  void OnWarning(const Tstr<WChar>& text) override;

  static constexpr int64_t kRecordsPerClockRead = 256;

  int64_t rowsRead_ = 0;
  int64_t rowsExpected_ = 0;
  Tstr<WChar> outputMetaInfo_;
  uint64_t lastProgressTime_ = 0;
  PipeReadAheadBuffer buffer_;
  const InboundNamedPipe* bufferedPipe_ = nullptr;  // the instance buffer_ holds bytes of
};

}  // namespace KBT
