// The plug-in's reading of R's pipes through the shared read-ahead buffer
// (vqdb/read_ahead_buffer.h): sources over an inbound pipe and over memory,
// and a buffer whose source running dry is the pipe's error NamedPipeError
// "InboundNamedPipe::ReadFile:  Not enough bytes read."
#pragma once

#include <cstddef>
#include <cstdint>

#include "vqdb/read_ahead_buffer.h"

namespace KBT {

class InboundNamedPipe;

using Vorlent::OpenVQDB::ByteSource;

class ReadAheadBuffer : public Vorlent::OpenVQDB::ReadAheadBuffer {
 public:
  ReadAheadBuffer() : Vorlent::OpenVQDB::ReadAheadBuffer(&ThrowPipeEnded) {}

 private:
  [[noreturn]] static void ThrowPipeEnded(ByteSource* source);
};

class PipeByteSource final : public ByteSource {
 public:
  explicit PipeByteSource(InboundNamedPipe& pipe) : pipe_(pipe) {}
  uint32_t ReadSome(void* into, uint32_t max) override;

 private:
  InboundNamedPipe& pipe_;
};

class MemoryByteSource final : public ByteSource {
 public:
  // piece: the most one call hands over (0: everything), as a pipe splits data.
  MemoryByteSource(const uint8_t* data, size_t size, uint32_t piece = 0)
      : data_(data), size_(size), piece_(piece) {}
  uint32_t ReadSome(void* into, uint32_t max) override;
  size_t Consumed() const { return at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint32_t piece_;
  size_t at_ = 0;
};

}  // namespace KBT
