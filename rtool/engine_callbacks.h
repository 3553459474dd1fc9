// EngineCallbacks: the record through which the host engine serves a tool.
//
// The engine owns the record and hands it to the plug-in's entry point; its
// byte layout is the engine's and is fixed here for x86-64 (8-byte pointers,
// wide text as UTF-16 units):
//
//   offset   0  int32 Size         bytes of the record the engine filled
//   offset   8  void* Handle       first argument of every entry
//   offset  16  ReportProgress     offset  72  RunOnWorkerThread
//   offset  24  ReportMessage      offset 104  GetInitVar2         (optional)
//   offset  32  RequestMemory      offset 120  GetConstant         (optional)
//   offset  40  ReleaseMemory      offset 128  BrowseEverywhereReserveAnchor (optional)
//   offset  56  GetInitVar         offset 136  BrowseEverywhereGetII (optional)
//   offset  64  NewTempFilePath    offset 144  ProfileSetTool      (optional)
//
// The slots at 48, 80, 88, 96 and 112 belong to entries this plug-in never
// calls. An entry from offset 104 on exists only when Size is greater than its
// offset and its pointer is set; older engines hand shorter records. The
// Call* functions below are the only way the plug-in reaches such an entry:
// a missing one throws Error "<entry> is not implemented in this version".
//
// MemoryCallbacks is the record the plug-in hands to RequestMemory so that the
// engine can later move or shrink the block it granted:
//
//   offset   0  int32 Size (8)
//   offset   8  void* Context
//   offset  16  ResetBufferLength(context, oldBlock, newBlock, newLength) -> uint8
//               1 done, 2 the plug-in spilled and gave the block up, 0 failed
#pragma once

#include <cstddef>
#include <cstdint>

#include "recordlib/wide_text.h"

namespace KBT {

struct InputCallbacks;

struct MemoryCallbacks {
  int32_t Size;
  void* Context;
  uint8_t (*ResetBufferLength)(void* context, const void* oldBlock, void* newBlock,
                               uint64_t newLength);
};

struct EngineCallbacks {
  int32_t Size;
  void* Handle;
  // Non-zero: the user cancelled. A fraction of -1.0 only asks.
  int (*ReportProgress)(void* handle, int toolId, double fraction);
  // For status 50 (record counts) an answer of -1 asks for no more count messages.
  int (*ReportMessage)(void* handle, int toolId, int status, const WChar* text);
  // *size is 0 on entry and the granted length on return; null grants nothing.
  void* (*RequestMemory)(void* handle, int toolId, MemoryCallbacks* callbacks, uint64_t* size);
  void (*ReleaseMemory)(void* handle, void* block);
  void* Unused48;
  // Never null; an unknown name gives an empty text.
  const WChar* (*GetInitVar)(void* handle, const WChar* name);
  // A new path in the engine's temp folder ending in "." and the extension.
  const WChar* (*NewTempFilePath)(void* handle, const WChar* extension);
  // Runs function(argument) on one of the engine's own threads.
  void (*RunOnWorkerThread)(void* handle, void (*function)(void*), void* argument);
  void* Unused80;
  void* Unused88;
  void* Unused96;
  const WChar* (*GetInitVar2)(void* handle, int toolId, const WChar* name);
  void* Unused112;
  // Fills *name and *value for the constant at index; 0 past the last index.
  int (*GetConstant)(void* handle, int toolId, int index, const WChar** name, void** reserved,
                     const WChar** value, void* reserved2);
  int (*BrowseEverywhereReserveAnchor)(void* handle, int toolId);
  // The downstream connection behind an anchor, or null.
  InputCallbacks* (*BrowseEverywhereGetII)(void* handle, int anchor, int toolId,
                                           const WChar* connection);
  // Makes toolId the tool that profiling charges; returns the one before.
  int (*ProfileSetTool)(void* handle, int toolId);
};

static_assert(sizeof(void*) == 8, "the engine's records are laid out for 8-byte pointers");
static_assert(offsetof(MemoryCallbacks, Context) == 8, "layout");
static_assert(offsetof(MemoryCallbacks, ResetBufferLength) == 16, "layout");
static_assert(offsetof(EngineCallbacks, Handle) == 8, "layout");
static_assert(offsetof(EngineCallbacks, ReportProgress) == 16, "layout");
static_assert(offsetof(EngineCallbacks, ReportMessage) == 24, "layout");
static_assert(offsetof(EngineCallbacks, RequestMemory) == 32, "layout");
static_assert(offsetof(EngineCallbacks, ReleaseMemory) == 40, "layout");
static_assert(offsetof(EngineCallbacks, GetInitVar) == 56, "layout");
static_assert(offsetof(EngineCallbacks, NewTempFilePath) == 64, "layout");
static_assert(offsetof(EngineCallbacks, RunOnWorkerThread) == 72, "layout");
static_assert(offsetof(EngineCallbacks, GetInitVar2) == 104, "layout");
static_assert(offsetof(EngineCallbacks, GetConstant) == 120, "layout");
static_assert(offsetof(EngineCallbacks, BrowseEverywhereReserveAnchor) == 128, "layout");
static_assert(offsetof(EngineCallbacks, BrowseEverywhereGetII) == 136, "layout");
static_assert(offsetof(EngineCallbacks, ProfileSetTool) == 144, "layout");
static_assert(sizeof(EngineCallbacks) == 152, "layout");

// True when the record holds the optional entry at `offset` and it is set.
bool HasOptionalEntry(const EngineCallbacks* engine, size_t offset, const void* entry);

// The optional entries, each checked first; a missing one throws Error
// "<name> is not implemented in this version".
const WChar* CallGetInitVar2(const EngineCallbacks* engine, int toolId, const WChar* name);
int CallGetConstant(const EngineCallbacks* engine, int toolId, int index, const WChar** name,
                    const WChar** value);
int CallBrowseEverywhereReserveAnchor(const EngineCallbacks* engine, int toolId);
InputCallbacks* CallBrowseEverywhereGetII(const EngineCallbacks* engine, int anchor, int toolId,
                                          const WChar* connection);
int CallProfileSetTool(const EngineCallbacks* engine, int toolId);

}  // namespace KBT
