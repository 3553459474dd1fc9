/*
 * Guards the calls into the engine's optional entries. Each Call* wrapper resolves its function
 * pointer through VORLENT_OPTIONAL, which hands the pointer and its offset to Optional and
 * HasOptionalEntry, and only then calls it with engine->Handle first. A null engine, a short
 * record and an unset pointer all end in the same Error, thrown before the Handle is read.
 */
#include "rtool/engine_callbacks.h"

#include "recordlib/error.h"
#include "recordlib/message.h"

namespace KBT {

namespace {

[[noreturn]] void ThrowNotImplemented(const char* entry) {
  // The widened name is a temporary that lives to the end of the full expression, so its c_str()
  // stays valid during the MSG_NoXL call.
  throw Error(MSG_NoXL(u"@1 is not implemented in this version", Tstr<WChar>(entry).c_str()));
}

// Resolves an optional entry or throws for a record that lacks it.
template <typename Fn>
Fn Optional(const EngineCallbacks* engine, size_t offset, Fn entry, const char* name) {
  if (!HasOptionalEntry(engine, offset, reinterpret_cast<const void*>(entry)))
    ThrowNotImplemented(name);
  return entry;
}

}  // namespace

bool HasOptionalEntry(const EngineCallbacks* engine, size_t offset, const void* entry) {
  // The sign is tested before the cast, since a negative Size would turn into a huge size_t and
  // pass. A Size of 104 fails for GetInitVar2 at offset 104; 152 passes.
  return engine && engine->Size > 0 && static_cast<size_t>(engine->Size) > offset &&
         entry != nullptr;
}

// A record shorter than an entry's offset may end before that field, so the
// pointer is read only after the size says it is there.
#define VORLENT_OPTIONAL(engine, member)                                           \
  Optional(engine, offsetof(EngineCallbacks, member),                              \
           (engine && engine->Size > 0 &&                                          \
            static_cast<size_t>(engine->Size) > offsetof(EngineCallbacks, member)) \
               ? engine->member                                                    \
               : nullptr,                                                          \
           #member)

const WChar* CallGetInitVar2(const EngineCallbacks* engine, int toolId, const WChar* name) {
  auto fn = VORLENT_OPTIONAL(engine, GetInitVar2);
  return fn(engine->Handle, toolId, name);
}

int CallGetConstant(const EngineCallbacks* engine, int toolId, int index, const WChar** name,
                    const WChar** value) {
  auto fn = VORLENT_OPTIONAL(engine, GetConstant);
  void* reserved = nullptr;
  // The engine gets a real address for its reserved output, whose content is dropped here; the
  // last argument is null.
  return fn(engine->Handle, toolId, index, name, &reserved, value, nullptr);
}

int CallBrowseEverywhereReserveAnchor(const EngineCallbacks* engine, int toolId) {
  auto fn = VORLENT_OPTIONAL(engine, BrowseEverywhereReserveAnchor);
  return fn(engine->Handle, toolId);
}

InputCallbacks* CallBrowseEverywhereGetII(const EngineCallbacks* engine, int anchor, int toolId,
                                          const WChar* connection) {
  auto fn = VORLENT_OPTIONAL(engine, BrowseEverywhereGetII);
  return fn(engine->Handle, anchor, toolId, connection);
}

int CallProfileSetTool(const EngineCallbacks* engine, int toolId) {
  auto fn = VORLENT_OPTIONAL(engine, ProfileSetTool);
  return fn(engine->Handle, toolId);
}

#undef VORLENT_OPTIONAL

}  // namespace KBT
