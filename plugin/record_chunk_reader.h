// ReadRecordChunk: one record chunk from R (layout XML, then byte 4 and a
// record per row, then byte 5; vqdb/file_vqdb_streaming.h has the format),
// turned into records of the output's layout.
//
// Output layout: one field per chunk field, same names and order, empty
// descriptions, sources decoded from UTF-8 (R sends them one byte per unit).
// A String or V_String field whose decoded source is exactly "R-DATA:WKT"
// becomes a SpatialObj read from its WKT text, exactly "R-DATA:SERIAL" a Blob
// holding its text's bytes (a serialized R object; a missing value gives an
// empty blob). Every other field keeps its type, whatever its source; text
// values are decoded from UTF-8.
//
// Invalid WKT makes the value null and is reported as a warning; the chunk
// goes on. A damaged chunk throws Error; the records handed on before the
// error stay handed on.
#pragma once

#include "plugin/pipe_read_ahead_buffer.h"
#include "recordlib/record.h"
#include "recordlib/record_info.h"
#include "recordlib/tstr.h"

namespace KBT {

class ChunkSink {
 public:
  // The chunk's output layout, before its first record.
  virtual void OnChunkLayout(RecordInfo& outputLayout) = 0;
  virtual void OnRecord(const RecordData* record) = 0;
  // A warning about one value (the WKT reader's message).
  virtual void OnWarning(const Tstr<WChar>& text) = 0;

 protected:
  ~ChunkSink() = default;
};

// Reads one whole chunk from `in`.
void ReadRecordChunk(PipeReadAheadBuffer& in, ChunkSink& sink);

// The output layout of a chunk layout, as above.
RecordInfo BuildOutputLayout(const RecordInfo& chunk);

}  // namespace KBT
