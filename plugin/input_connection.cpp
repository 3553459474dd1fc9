#include "plugin/input_connection.h"

#include "plugin/stream_input_to_r.h"
#include "recordlib/error.h"

namespace KBT {

InputConnection::~InputConnection() {
  StopWriter();
  trackers.clear();
  cache = SmartPointer<RecordSpillCache>();
}

void InputConnection::CreateTrackers() {
  trackers.clear();
  trackers.resize(layout.NumFields());
  for (unsigned i = 0; i < layout.NumFields(); ++i) {
    E_FieldType type = layout[i]->GetFieldType();
    if (FactorLevelTracker::TracksType(type))
      trackers[i] =
          std::make_unique<FactorLevelTracker>(layout[i], FactorLevelTracker::IsWideType(type));
  }
}

void InputConnection::PushRecord(const RecordData* record) {
  if (!cache) throw Error("Internal Error in InputConnection::PushRecord: the input has no cache.");
  cache->Add(record);
  ++recordsReceived;
  for (auto& tracker : trackers) {
    if (tracker && tracker->Add(record)) tracker.reset();
  }
}

void InputConnection::PrepareWriter(const Tstr<char>& pipeName) {
  if (!cache)
    throw Error("Internal Error in InputConnection::PrepareWriter: the input has no cache.");
  StopWriter();
  writer = SmartPointer<WriteToNamedPipe>(
      new WriteToNamedPipe(cache, pipeName, name, cache->RecordsStored(), &trackers));
}

void InputConnection::ServeWriter() {
  if (!writer || writerThread_.joinable() || writer->IsStopped())
    throw Error("Internal Error in InputConnection::ServeWriter: no writer is prepared.");
  for (auto& tracker : trackers)
    if (tracker) tracker->NumberLevels();
  writer->AnnounceRecordCount(cache->RecordsStored());
  writerThread_ = std::thread(StreamInputToR, writer);
}

void InputConnection::StopWriter() {
  if (writer) writer->Shutdown();
  if (writerThread_.joinable()) writerThread_.join();
  writer = SmartPointer<WriteToNamedPipe>();
}

void InputConnection::DrainWriterMessages(EngineCallbacks* engine, int toolId) {
  if (writer) DrainDeferredMessages(writer->DeferredEngine(), engine, toolId);
}

}  // namespace KBT
