// Downstream: a downstream tool's incoming connection as the engine would hand
// it to PI_AddOutgoingConnection, recording everything it receives.
//
// Callbacks() gives an InputCallbacks record whose handle is this object
// (IncomingConnection). Init
// keeps the RecordInfo XML and reads the layout from it (the first RecordInfo
// element of the text), so every record pushed is copied whole and can be
// decoded field by field with the record library. Refusals can be scripted
// (RefuseInit, RefuseRecordsAfter) as a downstream tool may refuse. Calls that
// break the connection's protocol (a record before Init, anything after Free)
// are recorded as faults rather than trusted. Safe to read from any thread
// while the tool pushes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/incoming_connection.h"
#include "recordlib/record_info.h"

namespace VorlentHost {

class Downstream : public IncomingConnection {
 public:
  Downstream();
  Downstream(const Downstream&) = delete;
  Downstream& operator=(const Downstream&) = delete;

  void RefuseInit() { refuseInit_ = true; }
  // Takes n records, then refuses every later one.
  void RefuseRecordsAfter(int64_t n) { refuseAfter_ = n; }

  bool Initialised() const;
  std::u16string RecordInfoXml() const;
  // The layout read at Init; valid once Initialised().
  const KBT::RecordInfo& Layout() const { return layout_; }
  size_t RecordCount() const;
  // The bytes of record i, whole (fixed part and variable data).
  std::vector<uint8_t> RecordBytes(size_t i) const;
  // Field `field` of record i as text; null values read as "<null>".
  std::u16string FieldText(size_t i, unsigned field) const;
  std::vector<double> Progress() const;
  int InitCalls() const;
  int CloseCalls() const;
  int FreeCalls() const;
  std::vector<std::string> Faults() const;

 private:
  int Init(const KBT::WChar* xml) override;
  int PushRecord(const KBT::RecordData* record) override;
  void UpdateProgress(double fraction) override;
  void Close() override;
  void Free() override;
  // A call on a freed handle is the tool's fault.
  bool Usable(const char* call);

  mutable std::mutex mutex_;
  bool refuseInit_ = false;
  int64_t refuseAfter_ = -1;
  bool initialised_ = false;
  bool freed_ = false;
  std::u16string xml_;
  KBT::RecordInfo layout_;
  std::vector<std::vector<uint8_t>> records_;
  std::vector<double> progress_;
  int initCalls_ = 0;
  int closeCalls_ = 0;
  int freeCalls_ = 0;
  std::vector<std::string> faults_;
};

}  // namespace VorlentHost
