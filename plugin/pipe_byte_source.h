// The byte sources the plug-in reads R's pipes and chunks through (see the
// read-ahead buffer, vqdb/read_ahead_buffer.h, and PipeReadAheadBuffer): one
// over an inbound pipe and one over memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vqdb/read_ahead_buffer.h"

namespace KBT {

class InboundNamedPipe;

using Vorlent::OpenVQDB::ByteSource;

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
