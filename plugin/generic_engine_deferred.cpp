/*
 * Holds messages in a queue until DrainDeferredMessages translates them and reports them to the
 * engine. Translation waits for the drain, so the queue carries the untranslated text.
 */
#include "plugin/generic_engine_deferred.h"

#include "platform/glot.h"
#include "recordlib/error.h"

namespace KBT {

int GenericEngine_Deferred::OutputMessage(int type, const WChar* text) {
  queue_.push(EngineMessage{type, Tstr<WChar>(text)});
  return 0;
}

void GenericEngine_Deferred::RunOnWorkerThread(void (*)(void*), void*) {
  throw Error(Glot::s_pOneLang->XL("Threading not supported by GenericEngine_Deferred"));
}

void DrainDeferredMessages(GenericEngine_Deferred& deferred, EngineCallbacks* engine, int toolId) {
  GenericEngine_Deferred::EngineMessage message;
  // Runs until a pop finds nothing, so messages pushed meanwhile go out too.
  while (deferred.PopMessage(message)) {
    Tstr<WChar> text = Glot::s_pOneLang->XL(message.text.c_str());
    engine->ReportMessage(engine->Handle, toolId, message.status, text.c_str());
  }
}

}  // namespace KBT
