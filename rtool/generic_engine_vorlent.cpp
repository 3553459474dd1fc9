/*
 * Forwards message, worker, value and cancel calls to the engine's callback table, supplying the
 * engine handle and, where the callback takes one, the stored tool id.
 */
#include "rtool/generic_engine_vorlent.h"

namespace KBT {

int GenericEngine_Vorlent::OutputMessage(int type, const WChar* text) {
  return engine_->ReportMessage(engine_->Handle, toolId_, type, text);
}

void GenericEngine_Vorlent::RunOnWorkerThread(void (*function)(void*), void* argument) {
  engine_->RunOnWorkerThread(engine_->Handle, function, argument);
}

const WChar* GenericEngine_Vorlent::GetInitVar2(const WChar* name) {
  return CallGetInitVar2(engine_, toolId_, name);
}

bool GenericEngine_Vorlent::IsCanceled() {
  return engine_->ReportProgress(engine_->Handle, toolId_, -1.0) != 0;
}

int ReadConvErrorLimit(EngineCallbacks* engine) {
  const WChar* text = engine->GetInitVar(engine->Handle, u"ConvErrorLimit");
  bool overflow = false;
  // A null answer is parsed as empty text, so ParseLong32 is given a real string either way.
  int32_t limit = ParseLong32(text ? text : u"", nullptr, &overflow);
  return limit == 0 ? -1 : limit;
}

}  // namespace KBT
