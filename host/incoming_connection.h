// IncomingConnection: a connection that the stand-in engine hands to a tool's
// PI_AddOutgoingConnection, as a downstream tool's incoming side.
//
// Callbacks() gives the InputCallbacks record whose handle is this object;
// each callback goes to the member of the same name, which a connection
// overrides (progress, close and free do nothing unless overridden). The
// record stays valid while the object lives; the object cannot be copied or
// moved, since the tool holds its address. No thread is assumed here: a
// connection says what it allows.
#pragma once

#include "rtool/plugin_callbacks.h"

namespace VorlentHost {

class IncomingConnection {
 public:
  IncomingConnection();
  virtual ~IncomingConnection() = default;
  IncomingConnection(const IncomingConnection&) = delete;
  IncomingConnection& operator=(const IncomingConnection&) = delete;

  KBT::InputCallbacks* Callbacks() { return &callbacks_; }

 private:
  // II_Init with the RecordInfo XML (may be null); non-zero: accepted.
  virtual int Init(const KBT::WChar* xml) = 0;
  // II_PushRecord; non-zero: taken.
  virtual int PushRecord(const KBT::RecordData* record) = 0;
  virtual void UpdateProgress(double) {}
  virtual void Close() {}
  virtual void Free() {}

  static int InitEntry(void* handle, const KBT::WChar* xml);
  static int PushRecordEntry(void* handle, const KBT::RecordData* record);
  static void UpdateProgressEntry(void* handle, double fraction);
  static void CloseEntry(void* handle);
  static void FreeEntry(void* handle);

  KBT::InputCallbacks callbacks_{};
};

}  // namespace VorlentHost
