// PipeReadAheadBuffer: the read-ahead buffer (vqdb/read_ahead_buffer.h) over
// what R writes to the plug-in: a source that runs dry before a read has its
// bytes is the pipe's error NamedPipeError "InboundNamedPipe::ReadFile:  Not
// enough bytes read."
#pragma once

#include "vqdb/read_ahead_buffer.h"

namespace KBT {

class PipeReadAheadBuffer : public Vorlent::OpenVQDB::ReadAheadBuffer {
 public:
  PipeReadAheadBuffer() : Vorlent::OpenVQDB::ReadAheadBuffer(&ThrowPipeEnded) {}

 private:
  [[noreturn]] static void ThrowPipeEnded(Vorlent::OpenVQDB::ByteSource* source);
};

}  // namespace KBT
