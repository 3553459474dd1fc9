// The plug-in's face towards the engine: the entry point VorlentR, the tool's
// callbacks (PI_) and each incoming connection's callbacks (II_).
//
// Every callback turns whatever the work below it throws into an engine
// message (status 3), so that nothing crosses into the engine:
//   Error and its kin      the II_ callbacks mark their handle failed; the
//                          text (untranslated) unless it is empty; result 0
//   a standard exception   (II_Init only) the same, with its description
//                          widened byte for byte
//   anything else          "An unknown error occurred in @1." with the
//                          callback's name; the handle is not marked
// A failed handle takes no more records. The entry point reports an Error's
// text (even an empty one) and anything else as the unknown error of
// "VorlentR", and returns 0 without filling the tool's record.
//
// With the engine's "EnablePerformanceProfiling" starting with "T", the push
// and input callbacks are handed out wrapped, so that the engine charges their
// time to this tool (ProfileSetTool before, the previous tool after).
//
// Handles: ToolHandle (freed by PI_Close, with the tool object) and
// InputHandle (freed by II_Free). An input handle keeps its connection alive
// by a count of its own, so that a connection the tool did not enter into its
// map (a duplicate name) or has let go of after its run stays valid for the
// engine's last calls. Engine thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "recordlib/smart_pointer.h"
#include "rtool/engine_callbacks.h"
#include "rtool/plugin_callbacks.h"

#define VORLENT_PLUGIN_EXPORT __attribute__((visibility("default")))

namespace KBT {

class InputConnection;
class RInterface;

struct CallbackHandle {
  int32_t toolId;
  EngineCallbacks* engine;
};

struct ToolHandle : CallbackHandle {
  std::unique_ptr<RInterface> tool;
};

struct InputHandle : CallbackHandle {
  SmartPointerRefObj<InputConnection> connection;
  RInterface* tool;
  bool failed = false;
};

void PI_Close(void* handle);
int PI_AddIncomingConnection(void* handle, const WChar* type, const WChar* name,
                             InputCallbacks* out);
int PI_AddOutgoingConnection(void* handle, const WChar* name, InputCallbacks* downstream);
int PI_PushAllRecords(void* handle, int64_t recordLimit);
int II_Init(void* handle, const WChar* recordInfoXml);
int II_PushRecord(void* handle, const RecordData* record);
void II_UpdateProgress(void* handle, double fraction);
void II_Close(void* handle);
void II_Free(void* handle);

}  // namespace KBT

extern "C" VORLENT_PLUGIN_EXPORT int VorlentR(int toolId, const KBT::WChar* properties,
                                              KBT::EngineCallbacks* engine,
                                              KBT::ToolCallbacks* out);
