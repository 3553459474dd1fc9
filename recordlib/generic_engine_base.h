// GenericEngineBase: how the record library reports to whatever hosts it.
//
// The library calls only OutputMessage and reads ConvErrorLimit; the plug-in
// implements the interface over the engine's callbacks and over a deferred
// queue for its writer threads.
#pragma once

#include <cstdint>

#include "recordlib/wide_text.h"

namespace KBT {

// Engine message types.
enum MessageType : int {
  MT_Info = 1,
  MT_Warning = 2,
  MT_Error = 3,
  MT_Complete = 4,
  MT_FieldConversionError = 5,
  MT_FieldConversionLimitReached = 6,
  MT_MetaInfo = 10,
  MT_SafeMode = 21,
  MT_RecordCount = 50,
};

class GenericEngineBase {
 public:
  virtual ~GenericEngineBase() = default;
  virtual int OutputMessage(int type, const WChar* text) = 0;
  virtual void RunOnWorkerThread(void (*function)(void*), void* argument) = 0;
  virtual const WChar* GetInitVar2(const WChar* /*name*/) { return u""; }
  virtual bool IsCanceled() = 0;

  // Conversion messages one field may send before the limit message; 0 or a
  // negative number means no limit.
  int32_t ConvErrorLimit = -1;
};

}  // namespace KBT
