// InboundNamedPipeConsumer: what reads one output's pipe once R has announced
// what it writes there: record chunks (DataNamedPipeConsumer) or images
// (GraphNamedPipeConsumer).
//
// The console loop calls InputComplete on the engine thread again and again
// while the run lasts; each call reads what R has written and returns without
// waiting when R has written nothing. Errors propagate as Error to the run.
//
// OutputRun is what a consumer needs of the run it serves; the tool object
// (RInterface) provides it.
#pragma once

#include "plugin/output_slot.h"
#include "recordlib/generic_engine_base.h"
#include "recordlib/record_info.h"
#include "recordlib/tstr.h"

namespace KBT {

class OutputRun {
 public:
  // The MetaInfo text of an output: "<MetaInfo connection=\"" + connection +
  // "\">\n" + the layout's RecordInfo XML + "</MetaInfo>\n".
  virtual Tstr<WChar> MetaInfoXml(const Tstr<WChar>& connectionName, RecordInfo& layout) = 0;
  // Reports the MetaInfo to the engine (status 10) and initialises the
  // output's downstream connections with it.
  virtual void SendOutputMetaInfo(OutputSlot& slot, Tstr<WChar> metaInfo) = 0;
  // The tool's message sink on the engine thread.
  virtual GenericEngineBase* MessageSink() = 0;
  // The run's once-a-second progress report, whose answer may cancel the
  // run (it throws, as the console loop's report would). Consumers call it
  // while they hold up the console loop: waiting for the rest of what R has
  // begun to write, and reading a long chunk.
  virtual void ReportRunProgressIfDue() = 0;

 protected:
  ~OutputRun() = default;
};

class InboundNamedPipeConsumer {
 public:
  InboundNamedPipeConsumer(OutputRun* run, OutputSlot& slot) : run_(run), slot_(slot) {}
  virtual ~InboundNamedPipeConsumer() = default;
  InboundNamedPipeConsumer(const InboundNamedPipeConsumer&) = delete;
  InboundNamedPipeConsumer& operator=(const InboundNamedPipeConsumer&) = delete;

  virtual void InputComplete() = 0;
  // Bytes this consumer has taken from the pipe but not yet used; the run
  // must not end while there are any.
  virtual bool HoldsUnreadBytes() const { return false; }

  OutputSlot& Slot() { return slot_; }

 protected:
  OutputRun* run_;
  OutputSlot& slot_;
};

}  // namespace KBT
