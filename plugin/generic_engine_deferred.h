// GenericEngine_Deferred: the record library's message sink on a writer
// thread. Messages are queued, not sent: only the engine thread may call the
// engine, and it drains the queue (DrainDeferredMessages) before it handles
// each console line and once more after the run.
//
// Any thread may push and pop. Messages still queued when the sink is
// destroyed are dropped.
#pragma once

#include "platform/concurrent_queue.h"
#include "recordlib/generic_engine_base.h"
#include "recordlib/tstr.h"
#include "rtool/engine_callbacks.h"

namespace KBT {

class GenericEngine_Deferred : public GenericEngineBase {
 public:
  struct EngineMessage {
    int32_t status = 0;
    Tstr<WChar> text;
  };

  // Conversion messages per field and serve before the limit message: each
  // serve rebuilds its layouts, so a field's count starts again with the next
  // serve and a repeated read by R must not flood the engine.
  static constexpr int32_t kConvErrorLimit = 10;

  GenericEngine_Deferred() { ConvErrorLimit = kConvErrorLimit; }

  // Queues {type, text}; returns 0.
  int OutputMessage(int type, const WChar* text) override;
  // Throws Error "Threading not supported by GenericEngine_Deferred".
  void RunOnWorkerThread(void (*function)(void*), void* argument) override;
  bool IsCanceled() override { return false; }

  // The oldest queued message; false when none is left.
  bool PopMessage(EngineMessage& out) { return queue_.try_pop(out); }
  bool IsEmpty() const { return queue_.empty(); }

 private:
  ConcurrentQueue<EngineMessage> queue_;
};

// Sends every queued message to the engine, oldest first, with its status and
// its text translated. Engine thread only.
void DrainDeferredMessages(GenericEngine_Deferred& deferred, EngineCallbacks* engine, int toolId);

}  // namespace KBT
