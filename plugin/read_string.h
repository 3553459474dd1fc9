// ReadString: a counted wide text from R's side of a stream: uint32 n, then n
// UTF-16LE units. The text ends at its first NUL unit; n = 0 is the empty text.
//
// The units are taken in pieces, so a damaged count costs no more memory than
// the bytes that actually arrive; a count of 0x7FFFFFFF or more is beyond the
// stream format and refused. Errors: "Not enough data for ReadString" (count
// incomplete), "Stream ended without enough data to complete ReadString"
// (units incomplete); a source whose exact read throws at its end (a pipe)
// raises its own error first.
#pragma once

#include "plugin/pipe_read_ahead_buffer.h"
#include "recordlib/tstr.h"
#include "rtool/named_pipe.h"

namespace KBT {

Tstr<WChar> ReadString(InboundNamedPipe& pipe);
Tstr<WChar> ReadString(PipeReadAheadBuffer& in);

}  // namespace KBT
