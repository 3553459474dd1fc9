// InputConnection: one incoming connection of the tool, from the engine's
// first call about it until the tool lets it go.
//
// It holds the input's layout, its record cache (none in the metadata-only
// pass), the factor-level trackers of its text, date and time fields (one
// slot per field, null where a field has none or gave its tracker up), and,
// during a run, the writer that streams it to R with that writer's thread.
//
// Held through SmartPointerRefObj by the tool's inputs map. Destruction stops
// the writer thread and joins it before anything the thread reads goes away.
// Engine thread only, apart from what the writer thread reads once started
// (cache, trackers), which nothing changes any more by then.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "plugin/write_to_named_pipe.h"
#include "recordlib/record_info.h"
#include "recordlib/smart_pointer.h"
#include "recordlib/tstr.h"
#include "rtool/engine_callbacks.h"
#include "rtool/record_spill_cache.h"

namespace KBT {

class RInterface;

class InputConnection : public SmartPointerRefObj_Base {
 public:
  InputConnection(RInterface* tool, const Tstr<WChar>& connectionName)
      : name(connectionName), tool(tool) {}
  ~InputConnection();
  InputConnection(const InputConnection&) = delete;
  InputConnection& operator=(const InputConnection&) = delete;

  // A tracker for every field of the layout whose type travels as a factor
  // (replacing any earlier ones); null slots for the others.
  void CreateTrackers();
  // Stores one record: into the cache, with the id of each tracked value
  // beside it (one side word per tracker slot, 0 for a dropped tracker), then
  // new values into their trackers; a tracker that passes its limit is
  // dropped, so that its field travels as text. The record is counted only
  // once the cache holds it. Throws the cache's Error (the record is then
  // neither counted nor tracked).
  void PushRecord(const RecordData* record);
  // Numbers the levels of every tracker, creates the writer for pipeName
  // (announcing the records the cache holds) and starts its thread. Any
  // earlier writer is stopped first. Needs a cache.
  void StartWriter(const Tstr<char>& pipeName) {
    PrepareWriter(pipeName);
    ServeWriter();
  }
  // The two halves of StartWriter, for a run that starts R while records
  // still arrive: the writer and its pipe exist, so that R can open the pipe
  // and wait there, but nothing is served until ServeWriter, once every
  // record is in. Any earlier writer is stopped first. Needs a cache.
  void PrepareWriter(const Tstr<char>& pipeName);
  // Numbers the levels, announces the records the cache holds and starts
  // the writer's thread. Needs a prepared writer whose thread has not run.
  void ServeWriter();
  // Stops the writer thread, joins it and lets the writer go; nothing when
  // there is none.
  void StopWriter();
  // Sends the writer's queued messages to the engine (engine thread).
  void DrainWriterMessages(EngineCallbacks* engine, int toolId);

  RecordInfo layout;  // its engine is the tool's message sink
  bool closed = false;
  double progress = 0.0;  // the last fraction the engine reported for it
  Tstr<WChar> name;
  int64_t recordsReceived = 0;
  SmartPointer<RecordSpillCache> cache;   // empty in the metadata-only pass
  RInterface* tool;                       // not owned
  SmartPointer<WriteToNamedPipe> writer;  // empty until a run
  FactorLevelTrackers trackers;           // parallel to the layout's fields

 private:
  std::thread writerThread_;
  // Per record: the trackers' ids (the cache's side words) and lookups.
  std::vector<uint32_t> sideWords_;
  std::vector<FactorLevelTracker::Probe> probes_;
};

}  // namespace KBT
