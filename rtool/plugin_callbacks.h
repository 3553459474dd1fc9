// ToolCallbacks and InputCallbacks: the records the engine allocates and the
// plug-in fills, one for each tool and one for each incoming connection.
//
// The engine owns both records; their byte layout is the engine's (x86-64,
// 8-byte pointers, wide text as UTF-16 units). The word at offset 0 of each is
// the engine's own: the plug-in never writes it.
//
//   ToolCallbacks                     InputCallbacks
//   offset  8  handle (ToolHandle*)   offset  8  handle (InputHandle*, or any
//   offset 16  PI_Close                          object of the connection's owner)
//   offset 24  PI_AddIncomingConnection offset 16  II_Init
//   offset 32  PI_AddOutgoingConnection offset 24  II_PushRecord
//   offset 40  PI_PushAllRecords      offset 32  II_UpdateProgress
//                                     offset 40  II_Close
//                                     offset 48  II_Free
//
// Every entry takes the record's handle as its first argument. The engine hands
// an InputCallbacks of a downstream tool to PI_AddOutgoingConnection; whoever
// fills an InputCallbacks decides what its handle points to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "recordlib/record.h"
#include "recordlib/wide_text.h"
#include "rtool/engine_callbacks.h"

namespace KBT {

struct InputCallbacks {
  int32_t EngineWord;
  void* Handle;
  // 1 when the connection takes records of this RecordInfo XML; 0 refuses it.
  int (*II_Init)(void* handle, const WChar* recordInfoXml);
  // 1 when the record was taken; 0 refuses it (and all later ones).
  int (*II_PushRecord)(void* handle, const RecordData* record);
  void (*II_UpdateProgress)(void* handle, double fraction);
  void (*II_Close)(void* handle);
  // Frees the handle only.
  void (*II_Free)(void* handle);
};

struct ToolCallbacks {
  int32_t EngineWord;
  void* Handle;
  void (*PI_Close)(void* handle);
  int (*PI_AddIncomingConnection)(void* handle, const WChar* type, const WChar* name,
                                  InputCallbacks* out);
  int (*PI_AddOutgoingConnection)(void* handle, const WChar* name, InputCallbacks* downstream);
  int (*PI_PushAllRecords)(void* handle, int64_t recordLimit);
};

static_assert(offsetof(InputCallbacks, Handle) == 8, "layout");
static_assert(offsetof(InputCallbacks, II_Init) == 16, "layout");
static_assert(offsetof(InputCallbacks, II_PushRecord) == 24, "layout");
static_assert(offsetof(InputCallbacks, II_UpdateProgress) == 32, "layout");
static_assert(offsetof(InputCallbacks, II_Close) == 40, "layout");
static_assert(offsetof(InputCallbacks, II_Free) == 48, "layout");
static_assert(sizeof(InputCallbacks) == 56, "layout");
static_assert(offsetof(ToolCallbacks, Handle) == 8, "layout");
static_assert(offsetof(ToolCallbacks, PI_Close) == 16, "layout");
static_assert(offsetof(ToolCallbacks, PI_AddIncomingConnection) == 24, "layout");
static_assert(offsetof(ToolCallbacks, PI_AddOutgoingConnection) == 32, "layout");
static_assert(offsetof(ToolCallbacks, PI_PushAllRecords) == 40, "layout");
static_assert(sizeof(ToolCallbacks) == 48, "layout");

}  // namespace KBT

// The plug-in's exported entry point, as an engine finds it with dlsym("VorlentR").
extern "C" {
typedef int (*VorlentREntryPoint)(int toolId, const KBT::WChar* properties,
                                  KBT::EngineCallbacks* engine, KBT::ToolCallbacks* out);
}
