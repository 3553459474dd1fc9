// Upstream: the engine's side of one of a tool's incoming connections, for
// feeding it records.
//
// The tool fills an InputCallbacks record in PI_AddIncomingConnection; Upstream
// owns that record and makes the calls an engine makes, in the engine's order:
// Init with the RecordInfo XML, records, progress, Close, and finally Free
// (also from the destructor, when the tool filled the record and Free was not
// called yet). Each call returns what the tool answered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtool/plugin_callbacks.h"

namespace VorlentHost {

class Upstream {
 public:
  Upstream() = default;
  ~Upstream();
  Upstream(const Upstream&) = delete;
  Upstream& operator=(const Upstream&) = delete;

  // The record to hand to PI_AddIncomingConnection.
  KBT::InputCallbacks* Callbacks() { return &callbacks_; }

  int Init(const std::u16string& recordInfoXml);
  int Push(const KBT::RecordData* record);
  int Push(const std::vector<uint8_t>& recordBytes);
  // Pushes every record with progress after each, as i / count; returns how
  // many the tool took (it stops at the first refusal).
  size_t PushAll(const std::vector<std::vector<uint8_t>>& records);
  void Progress(double fraction);
  void Close();
  void Free();

 private:
  KBT::InputCallbacks callbacks_{};
  bool freed_ = false;
};

}  // namespace VorlentHost
