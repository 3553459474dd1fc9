// The callback record of an incoming connection that the stand-in engine hands
// to a tool: the connection object is its handle, and its class's static
// entries (InitEntry, PushRecordEntry, UpdateProgressEntry, CloseEntry,
// FreeEntry) are the callbacks. A class with private entries befriends
// IncomingCallbacksOf.
#pragma once

#include "rtool/plugin_callbacks.h"

namespace VorlentHost {

template <class Connection>
KBT::InputCallbacks IncomingCallbacksOf(Connection* connection) {
  KBT::InputCallbacks callbacks{};
  callbacks.Handle = connection;
  callbacks.II_Init = &Connection::InitEntry;
  callbacks.II_PushRecord = &Connection::PushRecordEntry;
  callbacks.II_UpdateProgress = &Connection::UpdateProgressEntry;
  callbacks.II_Close = &Connection::CloseEntry;
  callbacks.II_Free = &Connection::FreeEntry;
  return callbacks;
}

}  // namespace VorlentHost
