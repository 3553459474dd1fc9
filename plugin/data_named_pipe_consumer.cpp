#include "plugin/data_named_pipe_consumer.h"

#include "platform/glot.h"
#include "platform/tick_count.h"
#include "plugin/pipe_byte_source.h"
#include "recordlib/error.h"

namespace KBT {

void DataNamedPipeConsumer::InputComplete() {
  InboundPipeHolder pipe = slot_.currentPipe;
  if (!pipe) return;
  if (bufferedPipe_ != pipe.get()) {
    buffer_.Clear();
    bufferedPipe_ = pipe.get();
  }
  if (buffer_.Buffered() == 0 && pipe->BytesAvailable() == 0) return;
  // R keeps this one connection for all of its chunks: no second instance
  // will be needed.
  slot_.sparePipe = InboundPipeHolder();
  PipeByteSource source(*pipe);
  buffer_.SetSource(&source);
  // R may stall in the middle of a chunk: the wait for the rest must not
  // hold up a cancel.
  ScopedReadWatch watch(*pipe, [this] { run_->ReportRunProgressIfDue(); });
  try {
    do {
      ReadRecordChunk(buffer_, *this);
    } while (buffer_.Buffered() > 0);
  } catch (...) {
    buffer_.SetSource(nullptr);
    buffer_.Clear();
    throw;
  }
  buffer_.SetSource(nullptr);
}

void DataNamedPipeConsumer::OnChunkLayout(RecordInfo& outputLayout) {
  Tstr<WChar> metaInfo = run_->MetaInfoXml(slot_.name, outputLayout);
  // Empty means no chunk has been announced yet.
  if (!outputMetaInfo_.IsEmpty()) {
    if (metaInfo != outputMetaInfo_)
      throw Error(Glot::s_pOneLang->XL(
          "The field layout changed between subsequent calls to write.Vorlent with the same "
          "connection (@1).",
          slot_.name.c_str()));
    return;
  }
  run_->SendOutputMetaInfo(slot_, metaInfo);
  outputMetaInfo_ = metaInfo;
}

void DataNamedPipeConsumer::OnRecord(const RecordData* record) {
  OutgoingConnectionSet* connections = slot_.connections.get();
  if (connections) connections->PushRecord(record);
  // The clock is read for every 256th record only: a record costs less
  // than reading it.
  bool due = false;
  if ((rowsRead_ & (kRecordsPerClockRead - 1)) == 0) {
    const uint64_t now = GetTickCount64();
    due = now - lastProgressTime_ >= 1000;
    if (due) lastProgressTime_ = now;
  }
  if (due) {
    if (connections && connections->IsInitialised()) {
      // A chunk that was read ahead of its announcement may count rows not
      // yet expected.
      double fraction = rowsExpected_ == 0
                            ? 0.0
                            : static_cast<double>(rowsRead_) / static_cast<double>(rowsExpected_);
      connections->UpdateProgress(fraction > 1.0 ? 1.0 : fraction);
    }
  }
  ++rowsRead_;
  // A long chunk holds up the console loop, and with it the run's report.
  if (due) run_->ReportRunProgressIfDue();
}

void DataNamedPipeConsumer::OnWarning(const Tstr<WChar>& text) {
  if (GenericEngineBase* sink = run_->MessageSink()) sink->OutputMessage(MT_Warning, text.c_str());
}

}  // namespace KBT
