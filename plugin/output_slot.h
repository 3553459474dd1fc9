// OutputSlot: one of the tool's five outputs during a run: its connection
// name ("Output1" to "Output5"), the downstream tools connected to it, the
// consumer that reads what R writes to it, and its pipe (the instance R
// writes to now and a spare one waiting behind it; see ArmOutputPipe).
//
// The tool object owns its five slots; engine thread only.
#pragma once

#include <memory>

#include "recordlib/smart_pointer.h"
#include "recordlib/tstr.h"
#include "rtool/named_pipe.h"
#include "rtool/outgoing_connection_set.h"

namespace KBT {

class InboundNamedPipeConsumer;

struct OutputSlot {
  Tstr<WChar> name;
  std::unique_ptr<OutgoingConnectionSet> connections;
  SmartPointer<InboundNamedPipeConsumer> consumer;  // attached when R announces the output
  InboundPipeHolder currentPipe;
  InboundPipeHolder sparePipe;
  Tstr<char> pipeName;
};

}  // namespace KBT
