// StreamInputToR: the body of an input's writer thread. It serves the input's
// record stream each time R opens the pipe, until WriteToNamedPipe::Shutdown.
//
// What goes on the wire per field (the layout R reads, built anew per serve):
//   Int64                        Double
//   text, date and time types    Int32 factor codes while the field has a
//                                tracker, else V_String of UTF-8 text
//   SpatialObj                   V_String of WKT, source "R-DATA:WKT"; a null
//                                value is "POINT EMPTY"
//   every other type             unchanged
// Names and sources stay (R recognises serialized objects by their source);
// descriptions are dropped.
//
// A serve that fails is given up and the stream starts over at R's next open.
// R closing the pipe early is normal (a reader may stop after the header);
// any other failure is queued as an error message on the writer's deferred
// engine. Failures before R opens the pipe (an instance that cannot be made
// or waited on) are reported once per run of failures and retried after a
// pause. Nothing thrown leaves the thread.
#pragma once

#include "plugin/write_to_named_pipe.h"
#include "recordlib/record_info.h"

namespace KBT {

void StreamInputToR(SmartPointer<WriteToNamedPipe> writer);

// The wire layout of an input layout, as above; trackers may be null (no
// field has levels). For the serve and for tests.
RecordInfo BuildWireLayout(const RecordInfo& source, const FactorLevelTrackers* trackers);

}  // namespace KBT
