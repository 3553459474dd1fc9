// OutgoingConnectionSet: the downstream tools connected to one of the tool's
// outputs, each reached through the InputCallbacks the engine handed over.
//
// It initialises them with the output's MetaInfo, pushes records, sends the
// record-count message "<connection>|<records>|<bytes>" (status 50) and
// closes them. A connection that refuses Init is dropped at once and gets no
// further call; one that refuses a record gets no more records but is still
// closed and freed. Count messages are throttled: at most one every 10
// seconds, and past the first 255 records the clock is read only at every
// 256th record; Close always sends a last one. An engine answer of -1 to a
// count message silences counts for this output. The clock is the platform's
// tick count (GetTickCount64), which tests replace. Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "recordlib/record.h"
#include "recordlib/record_info.h"
#include "recordlib/tstr.h"
#include "rtool/engine_callbacks.h"
#include "rtool/generic_engine_vorlent.h"
#include "rtool/plugin_callbacks.h"

namespace KBT {

class OutgoingConnectionSet {
 public:
  static constexpr uint64_t kCountIntervalMs = 10000;

  // engine may be null: no messages, no anchor. With an engine, the anchor is
  // reserved here (an engine without that entry raises Error
  // "BrowseEverywhereReserveAnchor is not implemented in this version").
  OutgoingConnectionSet(int toolId, EngineCallbacks* engine);
  ~OutgoingConnectionSet();
  OutgoingConnectionSet(const OutgoingConnectionSet&) = delete;
  OutgoingConnectionSet& operator=(const OutgoingConnectionSet&) = delete;

  void Add(InputCallbacks* connection);
  // Initialises every connection with the MetaInfo's RecordInfo XML; true when
  // at least one took it. A second call throws Error "The input configuration
  // is invalid: This connection only accepts a single input.".
  bool Init(const WChar* metaInfoXml);
  // True when at least one connection took the record.
  bool PushRecord(const RecordData* data);
  void ReportCounts(bool force);
  // II_UpdateProgress on every connection still taking records.
  void UpdateProgress(double fraction);
  // Closes and frees every connection, once.
  void Close();

  bool IsInitialised() const { return initialised_; }
  bool IsClosed() const { return closed_; }
  uint64_t ConnectionCount() const { return connectionCount_; }
  int64_t RecordsPushed() const { return recordsPushed_; }
  int64_t BytesPushed() const { return bytesPushed_; }
  const Tstr<WChar>& ConnectionName() const { return connectionName_; }

 private:
  std::vector<InputCallbacks*> connections_;
  std::vector<InputCallbacks*> dropped_;
  uint64_t connectionCount_ = 0;
  bool closed_ = false;
  bool initialised_ = false;
  Tstr<WChar> connectionName_;
  RecordInfo layout_;
  int toolId_;
  EngineCallbacks* engine_;
  std::unique_ptr<GenericEngine_Vorlent> messageEngine_;
  int64_t recordsPushed_ = 0;
  int64_t bytesPushed_ = 0;
  uint64_t lastCountTime_;
  int anchor_ = 0;
};

}  // namespace KBT
