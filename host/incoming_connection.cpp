/*
 * Turns the plain function pointers of the callback record into calls on an object: each static
 * entry casts the handle back and calls the virtual member of the same name, passing its arguments
 * and answer through unchanged.
 */
#include "host/incoming_connection.h"

namespace VorlentHost {

namespace {

IncomingConnection* Self(void* handle) {
  return static_cast<IncomingConnection*>(handle);
}

}  // namespace

IncomingConnection::IncomingConnection() {
  // Self casts the handle straight back to IncomingConnection, so exactly that pointer type is
  // stored.
  callbacks_.Handle = this;
  callbacks_.II_Init = &InitEntry;
  callbacks_.II_PushRecord = &PushRecordEntry;
  callbacks_.II_UpdateProgress = &UpdateProgressEntry;
  callbacks_.II_Close = &CloseEntry;
  callbacks_.II_Free = &FreeEntry;
}

int IncomingConnection::InitEntry(void* handle, const KBT::WChar* xml) {
  return Self(handle)->Init(xml);
}

int IncomingConnection::PushRecordEntry(void* handle, const KBT::RecordData* record) {
  return Self(handle)->PushRecord(record);
}

void IncomingConnection::UpdateProgressEntry(void* handle, double fraction) {
  Self(handle)->UpdateProgress(fraction);
}

void IncomingConnection::CloseEntry(void* handle) {
  Self(handle)->Close();
}

void IncomingConnection::FreeEntry(void* handle) {
  Self(handle)->Free();
}

}  // namespace VorlentHost
