/*
 * Takes an input's records in on the engine thread and later lets a second thread stream them to
 * R. Each record goes into the cache with one id per tracked field, and the trackers learn its new
 * values only after that. The trackers point at the layout's fields, so they have to be built
 * again whenever the layout is replaced. Level numbers and the record count are settled before the
 * writer thread starts, and that thread is joined before its writer is let go.
 */
#include "plugin/input_connection.h"

#include <algorithm>

#include "platform/glot.h"
#include "plugin/stream_input_to_r.h"
#include "recordlib/error.h"
#include "rtool/start_thread.h"

namespace KBT {

InputConnection::~InputConnection() {
  StopWriter();
  trackers.clear();
  cache = SmartPointer<RecordSpillCache>();
}

void InputConnection::CreateTrackers() {
  trackers.clear();
  trackers.resize(layout.NumFields());
  uint32_t sideWord = 0;
  for (unsigned i = 0; i < layout.NumFields(); ++i) {
    E_FieldType type = layout[i]->GetFieldType();
    // Slots follow the fields, side words follow the trackers: with a text, a number and a date
    // field, slots 0 and 2 hold trackers with side words 0 and 1, and slot 1 stays null.
    if (FactorLevelTracker::TracksType(type))
      trackers[i] = std::make_unique<FactorLevelTracker>(
          layout[i], FactorLevelTracker::IsWideType(type), sideWord++);
  }
  // A dropped tracker keeps its word (0 from then on), so every record has
  // the same number of them.
  sideWords_.assign(sideWord, 0);
  probes_.assign(sideWord, FactorLevelTracker::Probe{0, false, 0});
}

void InputConnection::PushRecord(const RecordData* record) {
  if (!cache) throw Error("Internal Error in InputConnection::PushRecord: the input has no cache.");
  // Each value's id goes into the cache with the record; a new value counts
  // only once the cache holds the record.
  std::fill(sideWords_.begin(), sideWords_.end(), 0u);
  // The lookup result is kept per side word, because the second loop hands it to Insert once the
  // cache has taken the record.
  for (auto& tracker : trackers) {
    if (!tracker) continue;
    FactorLevelTracker::Probe& probe = probes_[tracker->SideWord()];
    probe = tracker->Find(record);
    sideWords_[tracker->SideWord()] = probe.id;
  }
  cache->Add(record, sideWords_.data(), static_cast<uint32_t>(sideWords_.size()));
  ++recordsReceived;
  for (auto& tracker : trackers) {
    // A true result drops the tracker; both loops skip the null slot from then on.
    if (tracker && tracker->Insert(record, probes_[tracker->SideWord()])) tracker.reset();
  }
}

void InputConnection::PrepareWriter(const Tstr<char>& pipeName) {
  if (!cache)
    throw Error("Internal Error in InputConnection::PrepareWriter: the input has no cache.");
  StopWriter();
  // The count given here covers only the records stored so far; ServeWriter announces the final
  // one. The writer gets the address of the trackers member, not a copy.
  writer = SmartPointer<WriteToNamedPipe>(
      new WriteToNamedPipe(cache, pipeName, name, cache->RecordsStored(), &trackers));
}

void InputConnection::ServeWriter() {
  // A thread that has finished is still joinable until StopWriter joins it, so one prepared writer
  // cannot be served twice.
  if (!writer || writerThread_.joinable() || writer->IsStopped())
    throw Error("Internal Error in InputConnection::ServeWriter: no writer is prepared.");
  for (auto& tracker : trackers)
    if (tracker) tracker->NumberLevels();
  writer->AnnounceRecordCount(cache->RecordsStored());
  // The lambda holds its own reference to the writer, so the writer lives as long as the thread
  // uses it.
  writerThread_ = StartThread(Glot::s_pOneLang->XL("write the input \"@1\" to R", name.c_str()),
                              [w = writer] { StreamInputToR(w); });
}

void InputConnection::StopWriter() {
  // Shutdown comes before the join, which would otherwise wait for a thread that has not been told
  // to stop.
  if (writer) writer->Shutdown();
  if (writerThread_.joinable()) writerThread_.join();
  writer = SmartPointer<WriteToNamedPipe>();
}

void InputConnection::DrainWriterMessages(EngineCallbacks* engine, int toolId) {
  // The queue belongs to the writer, so messages must be drained before StopWriter lets it go.
  if (writer) DrainDeferredMessages(writer->DeferredEngine(), engine, toolId);
}

}  // namespace KBT
