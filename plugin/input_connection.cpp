/*
 * Collects one input's records and then streams them to R from a second thread. PushRecord fills
 * the cache and the trackers on the engine's thread; StartWriter numbers the levels and starts the
 * thread that reads both, so no record may follow it. StopWriter ends that thread and is also the
 * first step of a restart and of destruction.
 */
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

void InputConnection::StartWriter(const Tstr<char>& pipeName) {
  if (!cache)
    throw Error("Internal Error in InputConnection::StartWriter: the input has no cache.");
  StopWriter();
  for (auto& tracker : trackers)
    if (tracker) tracker->NumberLevels();
  // The writer gets the address of the trackers member, so the vector has to outlive the thread
  // and stay unchanged while it runs.
  SmartPointer<WriteToNamedPipe> created(
      new WriteToNamedPipe(cache, pipeName, name, cache->RecordsStored(), &trackers));
  // The member is set last: if the thread cannot be started, writer stays empty.
  writerThread_ = std::thread(StreamInputToR, created);
  writer = created;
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
