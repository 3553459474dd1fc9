// GenericEngine_Vorlent: the record library's message sink on the engine's
// thread, straight over the engine's callbacks.
//
// Every call goes to the engine at once and texts pass unchanged, so it is
// for the engine's thread only; writer threads queue their messages instead.
// The owner sets ConvErrorLimit from the engine value "ConvErrorLimit".
#pragma once

#include "recordlib/generic_engine_base.h"
#include "rtool/engine_callbacks.h"

namespace KBT {

class GenericEngine_Vorlent : public GenericEngineBase {
 public:
  GenericEngine_Vorlent(EngineCallbacks* engine, int toolId) : engine_(engine), toolId_(toolId) {}

  // ReportMessage(tool id, type, text); the engine's answer.
  int OutputMessage(int type, const WChar* text) override;
  void RunOnWorkerThread(void (*function)(void*), void* argument) override;
  // Through the optional-entry check: an engine without GetInitVar2 throws
  // "GetInitVar2 is not implemented in this version".
  const WChar* GetInitVar2(const WChar* name) override;
  // Asks the engine with the fraction -1.0; any non-zero answer is a cancel.
  bool IsCanceled() override;

  EngineCallbacks* Engine() const { return engine_; }
  int ToolId() const { return toolId_; }

 private:
  EngineCallbacks* engine_;
  int toolId_;
};

// The engine value "ConvErrorLimit" as a 32-bit decimal number, 0 becoming -1
// (no limit).
int ReadConvErrorLimit(EngineCallbacks* engine);

}  // namespace KBT
