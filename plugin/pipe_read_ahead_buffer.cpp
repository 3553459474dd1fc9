/*
 * Supplies what the read-ahead buffer does when its source runs dry: it throws, whichever source
 * it was.
 */
#include "plugin/pipe_read_ahead_buffer.h"

#include "platform/glot.h"
#include "rtool/named_pipe.h"

namespace KBT {

void PipeReadAheadBuffer::ThrowPipeEnded(Vorlent::OpenVQDB::ByteSource*) {
  throw NamedPipeError(Glot::s_pOneLang->XL("InboundNamedPipe::ReadFile:  Not enough bytes read."));
}

}  // namespace KBT
