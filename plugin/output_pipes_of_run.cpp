/*
 * When destroyed, empties each output slot of the tool: first the consumer, then the current and
 * the spare pipe instance.
 */
#include "plugin/output_pipes_of_run.h"

#include "plugin/r_interface.h"

namespace KBT {

OutputPipesOfRun::~OutputPipesOfRun() {
  for (int i = 0; i < RInterface::kOutputCount; ++i) {
    OutputSlot& slot = tool_.Output(i);
    slot.consumer = SmartPointer<InboundNamedPipeConsumer>();
    slot.currentPipe = InboundPipeHolder();
    slot.sparePipe = InboundPipeHolder();
  }
}

}  // namespace KBT
